/*
 * Supplies the sky module's scoring step, which discards the sensor bundle and returns no
 * candidate pose on every call.
 */
#include "fingerprints/sky.hpp"

namespace kestrin_core::fingerprints::sky {

[[maybe_unused]] constexpr std::string_view kLogTarget = "kestrin_core::fingerprints::sky";

std::optional<std::pair<core::types::PoseWithCovariance, double>> SkyMatcher::score(
    const core::sensor_data::SensorBundle& bundle) const {
    (void)bundle;
    return std::nullopt;
}

}  // namespace kestrin_core::fingerprints::sky
