/*
 * Gives the barometric module a scoring step that ignores the sensor bundle and returns no
 * candidate, so it never proposes a pose.
 */
#include "fingerprints/barometric.hpp"

namespace kestrin_core::fingerprints::barometric {

[[maybe_unused]] constexpr std::string_view kLogTarget = "kestrin_core::fingerprints::barometric";

std::optional<std::pair<core::types::PoseWithCovariance, double>> BarometricMatcher::score(
    const core::sensor_data::SensorBundle& bundle) const {
    (void)bundle;
    return std::nullopt;
}

}  // namespace kestrin_core::fingerprints::barometric
