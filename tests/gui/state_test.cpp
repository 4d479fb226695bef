/*
 * Tests the displayed application state. Toast timing runs on a test-driven clock that is injected
 * through AppState::clock, and expire_toasts drops a toast once its whole-millisecond age reaches
 * its duration. Validation tries combinations of the five module switches and checks that only
 * steps 3 and 5 ever report an error. The start values are checked, and so is the round trip of
 * applying presets and then reset_run_settings.
 */
#include "gui/state.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrin_core::gui::state {
namespace {

using std::chrono::milliseconds;

// A clock that only moves when the test says so.
struct FakeClock {
    // The clock starts one hour after the zero time point and only moves when a test adds to now.
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    ClockFn fn() {
        // The lambda captures this rather than a copy of now, so each call reads the current value
        // and a test moves the state's time by changing clock.now. The FakeClock must outlive
        // every use of the function.
        return [this] { return now; };
    }
};

class ToastExpiry : public ::testing::Test {
  protected:
    // The fixture declares clock before state, so clock is constructed first and destroyed last,
    // which keeps the captured pointer valid for the whole test. The clock is installed before any
    // test body pushes a toast, so created reads the fake time.
    ToastExpiry() { state.clock = clock.fn(); }
    FakeClock clock;
    AppState state;
};

// This is the expiry boundary for a 3000 ms toast: at an age of 2999 ms it stays, and at exactly
// 3000 ms it goes, so removal happens when age >= duration.
TEST_F(ToastExpiry, PresentAt2999MsGoneAt3000Ms) {
    state.push_toast("✅ Localization complete");
    ASSERT_EQ(state.toasts.size(), 1u);
    EXPECT_EQ(state.toasts[0].duration_ms, 3000u);
    EXPECT_EQ(state.toasts[0].created, clock.now);

    clock.now += milliseconds(2999);
    state.expire_toasts();
    EXPECT_EQ(state.toasts.size(), 1u);

    clock.now += milliseconds(1);
    state.expire_toasts();
    EXPECT_TRUE(state.toasts.empty());
}

// Trace: the first toast is made at t0 and the other two at t0+1000. After +1999.9 ms the first is
// 2999.9 ms old, which counts as 2999 whole milliseconds, so it stays. After another 0.1 ms it is
// 3000 ms old and is removed. The other two are 2000 ms old and remain in push order.
TEST_F(ToastExpiry, PartialMillisecondsDoNotCountAndOrderIsKept) {
    state.push_toast("a");
    clock.now += milliseconds(1000);
    state.push_toast("a");  // same text twice: two toasts
    state.push_toast("b");
    ASSERT_EQ(state.toasts.size(), 3u);

    // First toast aged 2999.9 ms: whole milliseconds are 2999, so it stays.
    clock.now += milliseconds(1999) + std::chrono::microseconds(900);
    state.expire_toasts();
    ASSERT_EQ(state.toasts.size(), 3u);

    clock.now += std::chrono::microseconds(100);  // exactly 3000 ms for the first
    state.expire_toasts();
    ASSERT_EQ(state.toasts.size(), 2u);
    EXPECT_EQ(state.toasts[0].message, "a");
    EXPECT_EQ(state.toasts[1].message, "b");
}

struct ModuleCase {
    // The slot order matches the assignments in the test: visual, rf, magnetic, barometric, sky.
    std::array<bool, 5> enabled;  // visual, rf, magnetic, barometric, sky
    bool blocked;
};

class Validation : public ::testing::TestWithParam<ModuleCase> {};

// Only the all-off case is blocked, and any single enabled module clears it. Steps 3 and 5 word
// the same problem differently. Every other step, including out-of-range ones, gives nullopt.
TEST_P(Validation, OnlyTheModuleStepCanBlock) {
    AppState s;
    const auto& e = GetParam().enabled;
    s.enable_visual = e[0];
    s.enable_rf = e[1];
    s.enable_magnetic = e[2];
    s.enable_barometric = e[3];
    s.enable_sky = e[4];
    // The image and the Wi-Fi access points are cleared to show that their absence blocks no step.
    s.image_path.reset();
    s.service_state.core.wifi_access_points.clear();
    if (GetParam().blocked) {
        EXPECT_EQ(s.validate_inputs(), "Please enable at least one module");
        EXPECT_EQ(s.validate_step(3), "Enable at least one localization module");
        EXPECT_EQ(s.validate_step(5), "Please enable at least one module");
        // Each error comes back as a (step, message) pair, in step order.
        const auto all = s.get_all_validation_errors();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0],
                  std::make_pair(3, std::string("Enable at least one localization module")));
        EXPECT_EQ(all[1], std::make_pair(5, std::string("Please enable at least one module")));
    } else {
        EXPECT_EQ(s.validate_inputs(), std::nullopt);
        EXPECT_TRUE(s.get_all_validation_errors().empty());
    }
    for (int step : {0, 1, 2, 4, 6, -1, 255}) {
        EXPECT_EQ(s.validate_step(step), std::nullopt) << step;
    }
}

// The cases are: all off (blocked), all on, only sky, only barometric, and only visual.
INSTANTIATE_TEST_SUITE_P(Modules, Validation,
                         ::testing::Values(ModuleCase{{false, false, false, false, false}, true},
                                           ModuleCase{{true, true, true, true, true}, false},
                                           ModuleCase{{false, false, false, false, true}, false},
                                           ModuleCase{{false, false, false, true, false}, false},
                                           ModuleCase{{true, false, false, false, false}, false}));

TEST(AppStateStart, StartValues) {
    AppState s;
    EXPECT_EQ(s.settings_section, "app");
    EXPECT_EQ(s.selected_tab, 0);
    EXPECT_TRUE(s.enable_visual && s.enable_rf && s.enable_magnetic);
    // Barometric and sky start off, while the other three modules start on.
    EXPECT_FALSE(s.enable_barometric || s.enable_sky);
    EXPECT_FLOAT_EQ(s.image_zoom, 1.0f);
    EXPECT_TRUE(s.image_fit);
    EXPECT_EQ(s.gallery.next_id, 1u);
    EXPECT_EQ(s.db_viewer.selected_table, "logs");
    EXPECT_EQ(s.db_viewer.row_limit, 1000);
    EXPECT_FALSE(s.db_viewer.auto_refresh);
    EXPECT_DOUBLE_EQ(s.osm_download_state.latitude, 37.7749);
    EXPECT_DOUBLE_EQ(s.osm_download_state.longitude, -122.4194);
    EXPECT_DOUBLE_EQ(s.osm_download_state.radius_km, 2.0);
    EXPECT_FALSE(s.selected_preset.has_value());
    EXPECT_FALSE(s.prefetch_service);
    EXPECT_FALSE(s.osm_download_task.has_value());
}

TEST(AppStatePresets, ApplyCopiesRunSettingsAndResetRestoresStart) {
    AppState s;
    // Applying a preset copies the module switches and the run settings under service_state.core,
    // and it records the preset kind.
    s.apply_preset(
        presets::ConfigurationPreset::create("Full Accuracy", presets::PresetKind::FullAccuracy));
    EXPECT_TRUE(s.enable_visual && s.enable_rf && s.enable_magnetic && s.enable_barometric &&
                s.enable_sky);
    EXPECT_EQ(s.service_state.core.fusion_type, fusion::FusionType::EKF);
    EXPECT_EQ(s.service_state.core.particle_count, 200u);
    EXPECT_DOUBLE_EQ(s.service_state.core.consensus.max_position_disagreement_m, 5.0);
    EXPECT_DOUBLE_EQ(s.service_state.core.prefetch_config.confidence_threshold_m, 15.0);
    EXPECT_EQ(s.selected_preset, presets::PresetKind::FullAccuracy);

    // GPS Only switches off every module except sky.
    s.apply_preset(presets::ConfigurationPreset::create("GPS Only", presets::PresetKind::GpsOnly));
    EXPECT_FALSE(s.enable_visual || s.enable_rf || s.enable_magnetic || s.enable_barometric);
    EXPECT_TRUE(s.enable_sky);

    // The reset restores the start values of the switches and of the core run settings, and it
    // clears selected_preset.
    s.reset_run_settings();
    EXPECT_FALSE(s.selected_preset.has_value());
    EXPECT_TRUE(s.enable_visual && s.enable_rf && s.enable_magnetic);
    EXPECT_FALSE(s.enable_barometric || s.enable_sky);
    EXPECT_EQ(s.service_state.core.fusion_type, fusion::FusionType::WeightedAverage);
    EXPECT_EQ(s.service_state.core.particle_count, 100u);
    // The expected values are default-constructed configs, so this assertion follows any change to
    // their defaults.
    EXPECT_EQ(s.service_state.core.consensus, core::types::ConsensusConfig{});
    EXPECT_EQ(s.service_state.core.prefetch_config, core::prefetch::PrefetchConfig{});
}

}  // namespace
}  // namespace kestrin_core::gui::state
