// Prefetch planning: which map regions around a pose to fetch ahead of need.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/types.hpp"

namespace kestrin_core::core::prefetch {

// Planner settings, fixed when the manager is built.
struct PrefetchConfig {
    double confidence_threshold_m = 5.0;  // m; below this uncertainty nothing is planned
    double look_ahead_s = 30.0;           // spread of the neighbour ring (pose units)
    double max_radius_m = 100.0;          // m
    double min_radius_m = 10.0;           // m
    uint64_t num_cells = 8;               // neighbour cells asked for (at most 8 produced)
    bool operator==(const PrefetchConfig&) const = default;
};

// One planned region.
struct PrefetchCell {
    std::string id;           // "prefetch_{lat}_{lon}", shortest round-trip, never exponent form
    double center_lat = 0.0;  // degrees: pose x / 111000
    double center_lon = 0.0;  // degrees: pose y / 111000
    double radius_m = 0.0;    // m
    uint8_t priority = 0;     // higher is fetched first
    bool operator==(const PrefetchCell&) const = default;
};

// Shortest decimal text that reads back to the same double, in plain notation (1.0 -> "1",
// 5e-5 -> "0.00005"); "NaN", "inf" and "-inf" for non-finite values.
std::string format_plain_shortest(double value);

// The region id for a centre in degrees.
std::string cell_id(double center_lat, double center_lon);

class PrefetchManager {
  public:
    explicit PrefetchManager(PrefetchConfig config = {});

    // Remembers the pose and the wall-clock time of this call.
    void update(const types::PoseWithCovariance& pose);

    // Plans the centre region and up to eight neighbours for the given pose, leaving out the
    // ids in known_ids(); highest priority first. Reads the manager only.
    std::vector<PrefetchCell> compute_prefetch_cells(const types::PoseWithCovariance& pose) const;

    // Marks a region id as queued; it is never planned again.
    void insert_known_id(std::string id) { known_ids_.insert(std::move(id)); }

    const std::optional<types::PoseWithCovariance>& last_pose() const { return last_pose_; }
    const std::optional<std::chrono::system_clock::time_point>& last_update() const {
        return last_update_;
    }
    const std::set<std::string>& known_ids() const { return known_ids_; }
    const PrefetchConfig& config() const { return config_; }

  private:
    std::optional<types::PoseWithCovariance> last_pose_;
    std::optional<std::chrono::system_clock::time_point> last_update_;
    std::set<std::string> known_ids_;
    PrefetchConfig config_;
};

}  // namespace kestrin_core::core::prefetch
