/*
 * Builds the adapter from a CoreState moved in and the service state's outcome, then refreshes
 * only the mirrored outcome fields from a service, so the CoreState that the views edit is never
 * overwritten.
 */
#include "gui/state_adapter.hpp"

#include <utility>

namespace kestrin_core::gui::state_adapter {

ServiceStateAdapter ServiceStateAdapter::create(const core::service::ServiceState& service_state,
                                                core::core_state::CoreState core) {
    ServiceStateAdapter a{std::move(core), service_state.last_pose, service_state.last_result,
                          service_state.quality};
    return a;
}

void ServiceStateAdapter::update_from_service(const core::service::LocalizationService& service) {
    last_pose = service.state.last_pose;
    last_result = service.state.last_result;
    quality = service.state.quality;
}

}  // namespace kestrin_core::gui::state_adapter
