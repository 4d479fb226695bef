// The fingerprint-module interface and the localizer that runs the enabled modules and fuses
// their candidates.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/sensor_data.hpp"
#include "core/types.hpp"

namespace kestrin_core::core::localizer {

// One module's candidate; score is a distance (lower is better, may be +infinity).
struct ScoredPose {
    types::PoseWithCovariance pose;
    std::string_view module_name;  // the module's constant name, e.g. "RFMatcher"
    std::string_view module_kind;  // e.g. "rf"
    double score = 0.0;
};

class FingerprintModule {
public:
    virtual ~FingerprintModule() = default;
    virtual std::string_view name() const = 0;
    virtual std::string_view kind() const = 0;
    // dir already includes the kind sub-directory. Default: reads nothing, succeeds.
    virtual bool load_map(std::string_view dir) {
        (void)dir;
        return true;
    }
    virtual std::optional<std::pair<types::PoseWithCovariance, double>> score(
        const sensor_data::SensorBundle& bundle) const = 0;
};

}  // namespace kestrin_core::core::localizer
