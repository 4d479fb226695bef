/*
 * Checks, for each preset kind, that ConfigurationPreset::create fills a preset with that kind's
 * label, particle count, position limit, prefetch confidence, enabled cue modules and fusion type.
 * It also checks that the consensus and prefetch settings shared by every kind hold. Each row of
 * the parameter table below drives one run of the same test body.
 */
#include "gui/presets.hpp"

#include <gtest/gtest.h>

namespace kestrin_core::gui::presets {
namespace {

using fusion::FusionType;

// One expected row per preset kind; the test builds the five enable flags from the preset in the
// same order as modules, so the two arrays compare element by element.
struct PresetCase {
    PresetKind kind;
    const char* label;
    uint64_t particles;
    double max_position;
    double confidence;
    std::array<bool, 5> modules;  // visual, rf, magnetic, barometric, sky
    FusionType fusion;
};

// Parameterised fixture: each value given to INSTANTIATE_TEST_SUITE_P becomes its own test case
// under the Kinds prefix.
class PresetValues : public ::testing::TestWithParam<PresetCase> {};

TEST_P(PresetValues, KindGivesItsRow) {
    const auto& c = GetParam();
    // The name must come back unchanged whatever the kind, so any string serves here.
    const auto p = ConfigurationPreset::create("any name", c.kind);
    EXPECT_EQ(p.name, "any name");
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(preset_kind_label(c.kind), c.label);
    EXPECT_EQ(p.particle_count, c.particles);
    EXPECT_DOUBLE_EQ(p.consensus.max_position_disagreement_m, c.max_position);
    EXPECT_DOUBLE_EQ(p.prefetch.confidence_threshold_m, c.confidence);
    // Packing the five flags into one array checks them in a single assertion and shows all five
    // values when it fails.
    EXPECT_EQ((std::array<bool, 5>{p.enable_visual, p.enable_rf, p.enable_magnetic,
                                   p.enable_barometric, p.enable_sky}),
              c.modules);
    EXPECT_EQ(p.fusion_type, c.fusion);
    // The same for every kind.
    EXPECT_DOUBLE_EQ(p.consensus.max_heading_disagreement_deg, 10.0);
    EXPECT_EQ(p.consensus.min_cues_high, 3u);
    EXPECT_EQ(p.consensus.min_cues_medium, 2u);
    EXPECT_DOUBLE_EQ(p.prefetch.look_ahead_s, 30.0);
    EXPECT_DOUBLE_EQ(p.prefetch.max_radius_m, 100.0);
    EXPECT_DOUBLE_EQ(p.prefetch.min_radius_m, 10.0);
    EXPECT_EQ(p.prefetch.num_cells, 8u);
}

// Five rows, one per kind. FullAccuracy is the only row with EKF fusion, all five modules on and a
// 5.0 position limit; every other row uses WeightedAverage and 8.0.
INSTANTIATE_TEST_SUITE_P(Kinds, PresetValues,
                         ::testing::Values(PresetCase{PresetKind::QuickTest,
                                                      "Quick Test",
                                                      50,
                                                      8.0,
                                                      5.0,
                                                      {true, false, false, false, false},
                                                      FusionType::WeightedAverage},
                                           PresetCase{PresetKind::FullAccuracy,
                                                      "Full Accuracy",
                                                      200,
                                                      5.0,
                                                      15.0,
                                                      {true, true, true, true, true},
                                                      FusionType::EKF},
                                           PresetCase{PresetKind::GpsOnly,
                                                      "GPS Only",
                                                      100,
                                                      8.0,
                                                      5.0,
                                                      {false, false, false, false, true},
                                                      FusionType::WeightedAverage},
                                           PresetCase{PresetKind::VisualOnly,
                                                      "Visual Only",
                                                      100,
                                                      8.0,
                                                      20.0,
                                                      {true, false, false, false, false},
                                                      FusionType::WeightedAverage},
                                           PresetCase{PresetKind::Custom,
                                                      "Custom",
                                                      100,
                                                      8.0,
                                                      5.0,
                                                      {true, true, true, false, false},
                                                      FusionType::WeightedAverage}));

// Pins QuickTest to 0 and Custom to 4, so the five kinds are numbered in order between them; a
// kind added before Custom moves Custom off 4 and fails here.
TEST(PresetKindValues, NumberedZeroToFour) {
    EXPECT_EQ(static_cast<int>(PresetKind::QuickTest), 0);
    EXPECT_EQ(static_cast<int>(PresetKind::Custom), 4);
}

}  // namespace
}  // namespace kestrin_core::gui::presets
