// The fingerprint-module interface and the localizer that runs the enabled modules and fuses
// their candidates.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/sensor_data.hpp"
#include "core/types.hpp"
#include "fusion/fusion.hpp"

namespace kestrin_core::core::service {
struct ServiceConfig;
}

namespace kestrin_core::core::localizer {

// One module's candidate; score is a distance (lower is better, may be +infinity).
struct ScoredPose {
    types::PoseWithCovariance pose;
    std::string_view module_name;  // the module's constant name, e.g. "RFMatcher"
    std::string_view module_kind;  // e.g. "rf"
    double score = 0.0;
};

// Modules return constant texts from name() and kind() (string literals): scores keep views of
// them after the module is gone.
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

    // The name of the cell file load_map reads in its directory (a constant text); empty for a
    // module without a map.
    virtual std::string_view map_file() const { return {}; }
    // The cells the module holds now.
    virtual std::size_t cell_count() const { return 0; }
    // Why the last load_map failed, as the reader said it; empty after a success.
    const std::string& load_error() const { return load_error_; }

  protected:
    // Keeps the reader's reason of a failed load for load_error(); true on success.
    bool keep_load_outcome(const Result<void, std::string>& loaded) {
        load_error_ = loaded.ok() ? std::string() : loaded.error();
        return loaded.ok();
    }

  private:
    std::string load_error_;
};

// The closest map cell of one score() call: the first cell offered, then a later one only when
// strictly closer (the earlier cell wins a tie). A cell at a position that is not finite, or
// whose distance is NaN (or infinite, unless the matcher allows it), is never kept: it neither
// comes back as a candidate nor hides a finite one behind comparisons that are always false.
template <class Cell>
class ClosestCell {
  public:
    explicit ClosestCell(bool infinite_allowed = false) : infinite_allowed_(infinite_allowed) {}

    void offer(const Cell& cell, double distance) {
        const bool usable = std::isfinite(distance) ||
                            (infinite_allowed_ && distance > 0.0 && std::isinf(distance));
        if (!usable || !types::is_finite(types::Position{cell.x, cell.y, cell.z})) {
            return;
        }
        if (best_ == nullptr || distance < distance_) {
            best_ = &cell;
            distance_ = distance;
        }
    }
    const Cell* best() const { return best_; }
    double distance() const { return distance_; }

  private:
    bool infinite_allowed_;
    const Cell* best_ = nullptr;
    double distance_ = 0.0;
};

// What loading one module's cell file gave (modules without a map are not listed).
struct MapLoad {
    std::string_view kind;      // the module's kind, also its sub-directory
    std::string_view map_file;  // the cell file's name, e.g. "rf_map.json"
    std::string file;           // "{dir}/{kind}/{map_file}"
    bool loaded = false;
    bool missing = false;   // not loaded because nothing is at `file`
    std::size_t cells = 0;  // cells the module holds after the attempt
    std::string error;      // the reader's reason when not loaded

    // "rf: no rf/rf_map.json" or "rf: rf/rf_map.json: {reason}".
    std::string failure_text() const;
};

// The failures of `loads` joined by "; " (empty when every map loaded).
std::string describe_failures(const std::vector<MapLoad>& loads);
// The loaded maps as "visual 12 cells, rf 8 cells" (empty when none loaded).
std::string describe_loaded(const std::vector<MapLoad>& loads);

// Where the time of the last localize() went, in ms (monotonic clock).
struct LocalizeTimings {
    double score_ms = 0.0;  // all modules' score() calls
    double fuse_ms = 0.0;   // the fusion engine (0 without candidates)
};

class Localizer {
  public:
    // Fusion engine by the configured method, the enabled modules in the order visual, rf,
    // magnetic, barometric, sky, all with empty maps.
    explicit Localizer(const service::ServiceConfig& config);
    // Any engine and modules (tests, tools).
    Localizer(fusion::FusionEngine fusion, std::vector<std::unique_ptr<FingerprintModule>> modules,
              std::array<double, 3> reference);

    // Scores the bundle with every module, rates the result by the number of candidates and
    // fuses them; replaces module_scores() and quality().
    std::optional<types::PoseWithCovariance> localize(const sensor_data::SensorBundle& bundle);
    // Each module loads "{dir}/{kind}"; true when every module succeeded. map_loads() tells
    // what each map-reading module got.
    bool load_maps(std::string_view dir);
    // Replaces the whole fusion engine by a particle-filter engine of n particles.
    void set_particle_count(uint64_t n);

    const std::vector<ScoredPose>& module_scores() const { return module_scores_; }
    types::LocalizationQuality quality() const { return quality_; }
    const std::array<double, 3>& reference() const { return reference_; }
    const fusion::FusionEngine& fusion() const { return fusion_; }
    fusion::FusionEngine& fusion() { return fusion_; }
    const std::vector<std::unique_ptr<FingerprintModule>>& modules() const { return modules_; }
    const LocalizeTimings& last_timings() const { return timings_; }
    // The outcome of the last load_maps per module with a map file, in module order.
    const std::vector<MapLoad>& map_loads() const { return map_loads_; }

    // Quality from the number of candidates: 0 Unknown, 1 Low, 2 Medium, 3 or more High.
    static types::LocalizationQuality quality_for(size_t candidates);

  private:
    fusion::FusionEngine fusion_;
    std::vector<std::unique_ptr<FingerprintModule>> modules_;
    std::vector<ScoredPose> module_scores_;
    std::array<double, 3> reference_{};
    types::LocalizationQuality quality_ = types::LocalizationQuality::Unknown;
    LocalizeTimings timings_;
    std::vector<MapLoad> map_loads_;
};

}  // namespace kestrin_core::core::localizer
