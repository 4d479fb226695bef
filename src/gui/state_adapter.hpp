// The displayed engine settings and inputs (CoreState) together with a mirror of the
// localization service's last outcome, so the views show the last pose, result, module scores
// and quality without touching the service. The mirror never writes back.
#pragma once

#include <optional>

#include "core/core_state.hpp"
#include "core/service.hpp"
#include "core/types.hpp"

namespace kestrin_core::gui::state_adapter {

struct ServiceStateAdapter {
    core::core_state::CoreState core;
    std::optional<core::types::PoseWithCovariance> last_pose;
    std::optional<core::service::LocalizationResult> last_result;
    core::types::LocalizationQuality quality = core::types::LocalizationQuality::Unknown;

    // The CoreState taken by value and the service state's outcome copied into the mirror.
    static ServiceStateAdapter create(const core::service::ServiceState& service_state,
                                      core::core_state::CoreState core);

    // Fresh copies of the service's last pose, last result and quality; CoreState untouched.
    void update_from_service(const core::service::LocalizationService& service);

    // The pose of the latest run, none after a run that found none (core.current_pose keeps the
    // last one found); before the first run, core.current_pose.
    const std::optional<core::types::PoseWithCovariance>& latest_pose() const {
        return last_result ? last_result->pose : core.current_pose;
    }
};

}  // namespace kestrin_core::gui::state_adapter
