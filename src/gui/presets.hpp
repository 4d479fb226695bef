// Named bundles of run settings that the preset selector copies into the displayed state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/prefetch.hpp"
#include "core/types.hpp"
#include "fusion/fusion.hpp"

namespace kestrin_core::gui::presets {

enum class PresetKind : uint8_t {
    QuickTest = 0,
    FullAccuracy = 1,
    GpsOnly = 2,
    VisualOnly = 3,
    Custom = 4,  // offered by no selector
};

// "Quick Test", "Full Accuracy", "GPS Only", "Visual Only", "Custom".
std::string_view preset_kind_label(PresetKind kind);

struct ConfigurationPreset {
    std::string name;
    uint64_t particle_count = 100;
    core::types::ConsensusConfig consensus;
    core::prefetch::PrefetchConfig prefetch;  // displayed copy; never reaches the planner
    bool enable_visual = true;
    bool enable_rf = true;
    bool enable_magnetic = true;
    bool enable_barometric = false;
    bool enable_sky = false;
    fusion::FusionType fusion_type = fusion::FusionType::WeightedAverage;
    PresetKind kind = PresetKind::Custom;

    // The kind's values under the given name; never fails.
    static ConfigurationPreset create(std::string name, PresetKind kind);
};

}  // namespace kestrin_core::gui::presets
