// The barometric module: joins every run (counted, timed, logged) but holds no map and never
// proposes a candidate.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "core/localizer.hpp"

namespace kestrin_core::fingerprints::barometric {

class BarometricMatcher final : public core::localizer::FingerprintModule {
  public:
    BarometricMatcher() = default;
    std::string_view name() const override { return "BarometricMatcher"; }
    std::string_view kind() const override { return "barometric"; }
    // load_map: the interface default (reads nothing, succeeds).
    std::optional<std::pair<core::types::PoseWithCovariance, double>> score(
        const core::sensor_data::SensorBundle& bundle) const override;
};

}  // namespace kestrin_core::fingerprints::barometric
