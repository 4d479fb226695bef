/*
 * Builds the named run-setting bundles and their display labels. create starts from the header's
 * default field values, which are the Custom bundle, and each kind changes only the fields it
 * lists.
 */
#include "gui/presets.hpp"

#include <utility>

namespace kestrin_core::gui::presets {

std::string_view preset_kind_label(PresetKind kind) {
    switch (kind) {
        case PresetKind::QuickTest:
            return "Quick Test";
        case PresetKind::FullAccuracy:
            return "Full Accuracy";
        case PresetKind::GpsOnly:
            return "GPS Only";
        case PresetKind::VisualOnly:
            return "Visual Only";
        case PresetKind::Custom:
            return "Custom";
    }
    // Reached only for a value outside the five enumerators, such as a PresetKind cast from the
    // number 9; it is labelled like Custom.
    return "Custom";
}

ConfigurationPreset ConfigurationPreset::create(std::string name, PresetKind kind) {
    using fusion::FusionType;
    // For example, QuickTest leaves visual matching on, barometric and sky off and
    // weighted-average fusion, and changes only the particle count and the RF and magnetic
    // toggles.
    ConfigurationPreset p;  // Custom: the balanced start values
    p.name = std::move(name);
    p.kind = kind;
    switch (kind) {
        case PresetKind::QuickTest:
            p.particle_count = 50;
            p.enable_rf = false;
            p.enable_magnetic = false;
            break;
        case PresetKind::FullAccuracy:
            p.particle_count = 200;
            p.consensus.max_position_disagreement_m = 5.0;
            p.prefetch.confidence_threshold_m = 15.0;
            p.enable_barometric = true;
            p.enable_sky = true;
            p.fusion_type = FusionType::EKF;
            break;
        case PresetKind::GpsOnly:
            // GpsOnly is the only kind that turns visual matching off.
            p.enable_visual = false;
            p.enable_rf = false;
            p.enable_magnetic = false;
            p.enable_sky = true;
            break;
        case PresetKind::VisualOnly:
            p.prefetch.confidence_threshold_m = 20.0;
            p.enable_rf = false;
            p.enable_magnetic = false;
            break;
        case PresetKind::Custom:
            break;
    }
    return p;
}

}  // namespace kestrin_core::gui::presets
