// The displayed engine settings and sensor inputs that the shell and the views edit, and from
// which the shell builds each run's configuration and sensor bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/prefetch.hpp"
#include "core/sensor_data.hpp"
#include "core/storage.hpp"
#include "core/types.hpp"
#include "fusion/fusion.hpp"

namespace kestrin_core::core::core_state {

struct CoreState {
    // Empty inputs, a zero magnetic vector stamped at the epoch, 100 particles, the default
    // consensus and prefetch settings, weighted-average fusion, and a storage manager from the
    // per-user directories (the relative fallback when there are none).
    CoreState();

    std::vector<sensor_data::WiFiAccessPoint> wifi_access_points;  // the displayed RF scan
    std::optional<std::filesystem::path> selected_maps_dir;        // shown as selected; OSM target
    storage::StorageManager storage;
    std::optional<types::PoseWithCovariance> current_pose;  // the displayed estimate
    std::optional<sensor_data::AudioData> audio;
    std::optional<sensor_data::MagneticReading> magnetic;  // µT
    std::optional<sensor_data::GpsReading> gps;
    std::optional<sensor_data::ImuReading> imu;
    uint64_t particle_count = 100;
    types::ConsensusConfig consensus;
    // Displayed copy only; the planner keeps the settings it was built with.
    prefetch::PrefetchConfig prefetch_config;
    fusion::FusionType fusion_type = fusion::FusionType::WeightedAverage;
};

}  // namespace kestrin_core::core::core_state
