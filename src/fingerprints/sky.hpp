// The sky module: joins every run (counted, timed, logged) but holds no map and never
// proposes a candidate.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/localizer.hpp"

namespace kestrin_core::fingerprints::sky {

class SkyMatcher final : public core::localizer::FingerprintModule {
  public:
    SkyMatcher() = default;
    std::string_view name() const override { return "SkyMatcher"; }
    std::string_view kind() const override { return "sky"; }
    // load_map: the interface default (reads nothing, succeeds).
    std::optional<std::pair<core::types::PoseWithCovariance, double>> score(
        const core::sensor_data::SensorBundle& bundle) const override;
};

}  // namespace kestrin_core::fingerprints::sky
