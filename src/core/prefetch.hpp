// Prefetch planning: which map regions around a pose to fetch ahead of need.
#pragma once

#include <cstdint>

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

}  // namespace kestrin_core::core::prefetch
