/*
 * These tests drive the application object end to end against a temporary maps directory that
 * holds one cell per module. A run request goes through handle_run_request, which builds a sensor
 * bundle and a service config from the displayed state, runs localization, copies the outcome into
 * the state's mirror and hands a found pose to a prefetch callback. The AppRun fixture writes the
 * maps and a small PNG for each test. make_app wires in a fixed clock, storage with a maps
 * override and, optionally, a prefetch service, and it records every prefetch call. Parameterized
 * suites cover broken map files, Load Maps messages and the magnetic zero check, and the last
 * tests cover reuse of a dropped picture and the downsampling of large ones.
 */
#include "gui/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/network.hpp"
#include "core/prefetch.hpp"
#include "core/prefetch_integration.hpp"
#include "fingerprints/visual.hpp"
#include "gui/image_fixtures.hpp"
#include "gui/image_loader.hpp"
#include "gui/input_handlers.hpp"
#include "gui/test_app.hpp"
#include "support/capture_sink.hpp"
#include "support/one_cell_maps.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::app {
namespace {

using core::prefetch_integration::PrefetchService;
using core::types::PoseWithCovariance;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::toast_texts;

// The map cell and fill_inputs' access point share this BSSID, so the RF module can match the
// scanned point to the cell.
constexpr const char* kBssid = "aa:bb:cc:dd:ee:01";

// A map directory with one cell per module, all at (12.5, -3.25, 1.0), a PNG image, and an
// application whose storage points its maps override at that directory.
class AppRun : public ::testing::Test {
  protected:
    AppRun() {
        maps = dir / "maps";
        // The cell position is the pose the success tests expect, shown as (12.50, -3.25, 1.00).
        // The RSSI and magnetic components sit at or near the values fill_inputs sets, so RF and
        // magnetic both match this cell.
        testing::write_one_cell_maps(maps, {.x = 12.5,
                                            .y = -3.25,
                                            .z = 1.0,
                                            .avg_luma = 90,
                                            .bssid = kBssid,
                                            .rssi_dbm = -60,
                                            .bx_ut = 20,
                                            .by_ut = 5,
                                            .bz_ut = -40});
        image = dir / "scene.png";
        // Later tests expect this picture as 16 wide, 12 high and 16*12*3 = 576 RGB bytes.
        testing::write_test_png(image, 16, 12);
    }

    App make_app(bool with_prefetch = false) {
        state::AppState s;
        // The lambda captures this and reads now on every call, so the fixture must outlive the
        // app. A test that changes now changes the app's time.
        s.clock = [this] { return now; };
        auto storage = core::storage::StorageManager::from_parts(std::nullopt, dir / "data");
        // Storage is held by value: the copy assigned below carries the override, and a test that
        // wants another override must copy, change and assign it back.
        storage.set_maps_override(maps);
        s.service_state.core.storage = storage;
        s.service_state.core.selected_maps_dir = maps;
        if (with_prefetch) {
            auto network = core::network::NetworkManager::with_config({});
            EXPECT_TRUE(network.ok());
            s.prefetch_service = std::make_shared<PrefetchService>(
                core::prefetch::PrefetchManager(), network.value());
        }
        // The callback replaces real prefetching. Each (service, pose) pair it receives is stored
        // so tests can check how often it ran and with what.
        return testing::app_with(
            std::move(s), [this](std::shared_ptr<PrefetchService> svc, PoseWithCovariance pose) {
                prefetch_calls.emplace_back(std::move(svc), std::move(pose));
            });
    }

    // The displayed inputs of a complete snapshot.
    void fill_inputs(App& app) {
        app.state.image_path = image;
        core::sensor_data::WiFiAccessPoint ap;
        ap.bssid = kBssid;
        // Near the map's -60 dBm without equalling it.
        ap.rssi_dbm = -62.0;
        ap.frequency_mhz = 2412;
        app.state.service_state.core.wifi_access_points = {ap};
        core::sensor_data::MagneticReading mag;
        // The same components as the map cell's bx_ut, by_ut and bz_ut.
        mag.bx = 20.0;
        mag.by = 5.0;
        mag.bz = -40.0;
        app.state.service_state.core.magnetic = mag;
    }

    TempDir dir;
    std::filesystem::path maps;
    std::filesystem::path image;
    // Two hours past the clock's epoch, so the app sees a non-default time point.
    state::Clock::time_point now = state::Clock::time_point{} + std::chrono::hours(2);
    // Filled only by the callback installed in make_app.
    std::vector<std::pair<std::shared_ptr<PrefetchService>, PoseWithCovariance>> prefetch_calls;
};

TEST_F(AppRun, FullSnapshotFindsThePoseAndShowsTheResults) {
    App app = make_app(/*with_prefetch=*/true);
    fill_inputs(app);
    // handle_run_request acts only when this flag is set, and it clears the flag once it has
    // handled the request.
    app.state.run_requested = true;
    // Collects log records for as long as it is in scope, so it must be created before the call
    // whose logging is checked.
    testing::ScopedCapture capture;

    app.handle_run_request();

    EXPECT_EQ(app.state.result_text, "✅ Pose: (12.50, -3.25, 1.00)");
    EXPECT_THAT(toast_texts(app.state), ElementsAre("✅ Localization complete"));
    // A found pose switches the selected tab to 2. The no-pose test checks that the tab stays put.
    EXPECT_EQ(app.state.selected_tab, 2);
    EXPECT_TRUE(app.state.last_run_ms.has_value());
    EXPECT_FALSE(app.state.run_requested);
    EXPECT_FALSE(app.state.is_running);
    EXPECT_TRUE(app.state.status_message.empty());

    // The mirror holds the service's outcome: three candidates, high quality.
    const auto& mirror = app.state.service_state;
    ASSERT_TRUE(mirror.last_result.has_value());
    EXPECT_EQ(mirror.last_result->module_scores.size(), 3u);
    EXPECT_EQ(mirror.quality, core::types::LocalizationQuality::High);
    // The duration stored in the result is the same value shown as last_run_ms.
    EXPECT_EQ(mirror.last_result->duration_ms, *app.state.last_run_ms);
    ASSERT_TRUE(mirror.last_pose.has_value());
    EXPECT_DOUBLE_EQ(mirror.last_pose->position.x, 12.5);
    ASSERT_TRUE(mirror.core.current_pose.has_value());
    // The pose found is also written as the core's current pose.
    EXPECT_EQ(*mirror.core.current_pose, *mirror.last_pose);

    // The pose went to prefetching, with the service the state holds.
    ASSERT_EQ(prefetch_calls.size(), 1u);
    // The callback receives the same shared service pointer that the state holds, not a new one.
    EXPECT_EQ(prefetch_calls[0].first, app.state.prefetch_service);
    EXPECT_EQ(prefetch_calls[0].second, *mirror.last_pose);

    const auto messages = capture.sink().messages();
    EXPECT_THAT(messages, Contains("User triggered localization run"));
    EXPECT_THAT(messages,
                Contains(fmt::format("Running localization with maps from: {:?}", maps.string())));
    EXPECT_THAT(messages, Contains("Prepared sensor bundle - Image: true, RF: true, Magnetic: "
                                   "true, GPS: false, IMU: false, Audio: false"));
    EXPECT_THAT(messages, Contains("Pose result - Position: (12.500000, -3.250000, 1.000000)"));
    EXPECT_THAT(messages, Contains("Localization successful - Pose: (12.50, -3.25, 1.00)"));
}

TEST_F(AppRun, AllModulesOffToastsAndDoesNotRun) {
    App app = make_app();
    fill_inputs(app);
    // Chained assignment turns all three map-backed modules off.
    app.state.enable_visual = app.state.enable_rf = app.state.enable_magnetic = false;
    app.state.run_requested = true;
    app.handle_run_request();
    EXPECT_THAT(toast_texts(app.state), ElementsAre("⚠️ Please enable at least one module"));
    EXPECT_EQ(app.state.result_text, "Please enable at least one module");
    EXPECT_FALSE(app.state.run_requested);
    EXPECT_FALSE(app.state.last_run_ms.has_value());
    // Neither the service's own state nor the mirror holds a result: the check stops the request
    // before any run.
    EXPECT_FALSE(app.service.state.last_result.has_value());
    EXPECT_FALSE(app.state.service_state.last_result.has_value());
}

TEST_F(AppRun, CtrlRWithAllModulesOffStartsNoRunInTheNextFrame) {
    App app = make_app();
    app.state.enable_visual = app.state.enable_rf = app.state.enable_magnetic = false;
    frame_input::FrameInput in;
    frame_input::Modifiers ctrl;
    ctrl.ctrl = true;
    in.keys_pressed.push_back({frame_input::Key::R, ctrl});
    // Ctrl+R only sets the request. The run attempt happens in the next frame's
    // handle_run_request, which then meets the all-off check.
    input_handlers::handle_keyboard_shortcuts(app.state, in);
    app.handle_run_request();
    EXPECT_THAT(toast_texts(app.state), ElementsAre("⚠️ Please enable at least one module"));
    EXPECT_FALSE(app.service.state.last_result.has_value());
}

TEST_F(AppRun, NoPoseKeepsTabAndShownPoseButRefreshesTheMirror) {
    App app = make_app(/*with_prefetch=*/true);
    // No image, no access points and the zero magnetic vector: no module has an input.
    PoseWithCovariance earlier;
    earlier.position = {1.0, 2.0, 3.0};
    // A pose from an earlier run, which a run that finds nothing must leave untouched.
    app.state.service_state.core.current_pose = earlier;
    app.state.selected_tab = 1;
    app.state.run_requested = true;
    testing::ScopedCapture capture;

    app.handle_run_request();

    EXPECT_EQ(app.state.result_text, "⚠️ No pose found");
    EXPECT_THAT(toast_texts(app.state), ElementsAre("⚠️ No pose found"));
    EXPECT_EQ(app.state.selected_tab, 1);
    EXPECT_EQ(app.state.service_state.core.current_pose, earlier);
    EXPECT_TRUE(app.state.last_run_ms.has_value());
    // The mirror still takes the new result, but one without a pose, and last_pose is cleared.
    ASSERT_TRUE(app.state.service_state.last_result.has_value());
    EXPECT_FALSE(app.state.service_state.last_result->pose.has_value());
    EXPECT_FALSE(app.state.service_state.last_pose.has_value());
    // With no pose there is nothing to prefetch, even though a service is present.
    EXPECT_TRUE(prefetch_calls.empty());
    const auto messages = capture.sink().messages();
    EXPECT_THAT(messages, Contains(fmt::format("Localization failed - no pose found (took {}ms)",
                                               *app.state.last_run_ms)));
    EXPECT_THAT(messages, Contains("Localization completed but no pose was found"));
}

TEST_F(AppRun, ImagePathToANonImageRunsWithoutImageAndShowsNothing) {
    App app = make_app();
    fill_inputs(app);
    const auto fake = dir / "notes.png";
    // The file has a .png name but holds plain text, so decoding fails and the bundle carries no
    // image.
    testing::write_file(fake, "this is not an image");
    app.state.image_path = fake;

    EXPECT_FALSE(app.build_sensor_bundle().image.has_value());

    testing::ScopedCapture capture;
    app.state.run_requested = true;
    app.handle_run_request();
    // RF and magnetic still find the pose; nothing mentions the image.
    EXPECT_EQ(app.state.result_text, "✅ Pose: (12.50, -3.25, 1.00)");
    EXPECT_THAT(toast_texts(app.state), ElementsAre("✅ Localization complete"));
    // Only RF and magnetic score, so quality drops from High to Medium.
    EXPECT_EQ(app.state.service_state.last_result->module_scores.size(), 2u);
    EXPECT_EQ(app.state.service_state.quality, core::types::LocalizationQuality::Medium);
    // The failed decode leaves no trace in the log; no record names the file.
    for (const auto& r : capture.sink().records()) {
        EXPECT_EQ(r.message.find("notes.png"), std::string::npos) << r.message;
    }
    EXPECT_THAT(capture.sink().messages(),
                Contains("Prepared sensor bundle - Image: false, RF: true, Magnetic: true, GPS: "
                         "false, IMU: false, Audio: false"));
}

TEST_F(AppRun, APoseWithoutPrefetchServiceStartsNoPrefetch) {
    App app = make_app(/*with_prefetch=*/false);
    fill_inputs(app);
    // run_localization returns the pose directly. It still finds one here, but without a prefetch
    // service no callback is made.
    EXPECT_TRUE(app.run_localization().has_value());
    EXPECT_TRUE(prefetch_calls.empty());
}

TEST_F(AppRun, MissingMapsAreAWarningAndTheRunGoesOn) {
    App app = make_app();
    fill_inputs(app);
    auto storage = app.state.service_state.core.storage;
    // The override points at a directory that does not exist; copy, change and assign back because
    // storage is held by value.
    storage.set_maps_override(dir / "nowhere");
    app.state.service_state.core.storage = storage;
    testing::ScopedCapture capture;
    EXPECT_FALSE(app.run_localization().has_value());
    bool warned = false;
    for (const auto& r : capture.sink().records()) {
        if (r.level == core::log::Level::Warn &&
            r.message == fmt::format("Failed to load maps: Failed to load maps: Some maps failed "
                                     "to load from {}",
                                     (dir / "nowhere").string())) {
            warned = true;
        }
    }
    EXPECT_TRUE(warned);
    // The toast and the result text say why nothing was found.
    const std::string why = fmt::format(
        "No map could be read from {}: visual: no visual/visual_map.json; rf: no rf/rf_map.json; "
        "magnetic: no magnetic/magnetic_map.json",
        (dir / "nowhere").string());
    // Two toasts, in this order: the per-module reasons first, then the missing pose.
    EXPECT_THAT(toast_texts(app.state), ElementsAre("⚠️ " + why, "⚠️ No pose found"));
    EXPECT_TRUE(app.state.last_run_ms.has_value());
    // Clearing the toasts first and running through a full request shows how the result text joins
    // the no-pose notice and the reason.
    app.state.toasts.clear();
    app.state.run_requested = true;
    app.handle_run_request();
    EXPECT_EQ(app.state.result_text, "⚠️ No pose found. " + why);
}

// A run that goes on without one module's broken map names the module and the reader's reason
// in a toast, the result text and the log, and the other modules still find the pose.
struct BrokenMapCase {
    // Module directory and file stem, such as "rf" for rf/rf_map.json.
    const char* kind;
    // File content written in place of the good map.
    const char* text;
    // The reader's error text expected in the messages.
    const char* reason;
};

class AppRunBrokenMap : public AppRun, public ::testing::WithParamInterface<BrokenMapCase> {};

TEST_P(AppRunBrokenMap, NamesTheModuleAndTheReason) {
    const BrokenMapCase& c = GetParam();
    // Replaces one module's map with broken text and leaves the other two intact.
    testing::write_file(maps / c.kind / (std::string(c.kind) + "_map.json"), c.text);
    App app = make_app();
    fill_inputs(app);
    testing::ScopedCapture capture;
    app.state.run_requested = true;
    app.handle_run_request();
    const std::string failure =
        fmt::format("{}: {}/{}_map.json: {}", c.kind, c.kind, c.kind, c.reason);
    EXPECT_THAT(toast_texts(app.state),
                ElementsAre("⚠️ Maps not loaded: " + failure, "✅ Localization complete"));
    EXPECT_EQ(app.state.result_text, "✅ Pose: (12.50, -3.25, 1.00). Maps not loaded: " + failure);
    // The broken module drops out, leaving two scores.
    EXPECT_EQ(app.state.service_state.last_result->module_scores.size(), 2u);
    bool logged = false;
    for (const auto& r : capture.sink().records()) {
        if (r.level == core::log::Level::Warn &&
            r.message == fmt::format("{} map not loaded: {}", c.kind, failure)) {
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
}

// The last argument names each instance after its module kind.
INSTANTIATE_TEST_SUITE_P(
    Files, AppRunBrokenMap,
    ::testing::Values(BrokenMapCase{"visual", "[{\"x\": 1}]", "missing field `y` at [0]"},
                      BrokenMapCase{"rf", "[{\"x\": 1, \"y\": 2, \"z\": 0, \"wifi\": 7}]",
                                    "invalid type: integer `7`, expected an object at [0].wifi"},
                      BrokenMapCase{"magnetic", "not json",
                                    "Problem while parsing an atom starting with the letter 'n'"}),
    [](const auto& info) { return std::string(info.param.kind); });

// Load Maps reads the maps directory with the next run's modules and says what it found.
struct LoadMapsCase {
    const char* name;
    std::vector<std::string> remove;  // files of the one-cell maps taken away
    std::string broken_rf;            // replaces rf/rf_map.json when not empty
    std::string text;                 // {dir} stands for the maps directory
};

class AppLoadMaps : public AppRun, public ::testing::WithParamInterface<LoadMapsCase> {};

TEST_P(AppLoadMaps, ReportsWhatLoadedOrWhyNothingDid) {
    const LoadMapsCase& c = GetParam();
    for (const auto& f : c.remove) {
        // Paths are relative to the maps directory, such as "rf/rf_map.json".
        std::filesystem::remove(maps / f);
    }
    if (!c.broken_rf.empty()) {
        testing::write_file(maps / "rf/rf_map.json", c.broken_rf);
    }
    App app = make_app();
    // Set beforehand so the test can check that load_maps clears the status message.
    app.state.status_message = "anything";
    app.load_maps();
    std::string expected = c.text;
    // Only the first {dir} is replaced, and no case text holds more than one.
    if (const auto at = expected.find("{dir}"); at != std::string::npos) {
        // 5 is the length of "{dir}".
        expected.replace(at, 5, maps.string());
    }
    EXPECT_EQ(app.state.result_text, expected);
    EXPECT_THAT(toast_texts(app.state), ElementsAre(expected));
    EXPECT_TRUE(app.state.status_message.empty());
    // Loading also records the directory as the selected maps directory.
    EXPECT_EQ(app.state.service_state.core.selected_maps_dir, maps);
}

INSTANTIATE_TEST_SUITE_P(
    Dirs, AppLoadMaps,
    ::testing::Values(
        LoadMapsCase{"AllThree",
                     {},
                     "",
                     "✅ Maps loaded successfully: visual 1 cell, rf 1 cell, magnetic 1 cell"},
        LoadMapsCase{"OnlyRf",
                     {"visual/visual_map.json", "magnetic/magnetic_map.json"},
                     "",
                     "✅ Maps loaded successfully: rf 1 cell (not loaded: visual: no "
                     "visual/visual_map.json; magnetic: no magnetic/magnetic_map.json)"},
        LoadMapsCase{"Empty",
                     {"visual/visual_map.json", "rf/rf_map.json", "magnetic/magnetic_map.json"},
                     "",
                     "❌ No map files in {dir} (looked for visual/visual_map.json, "
                     "rf/rf_map.json, magnetic/magnetic_map.json)"},
        LoadMapsCase{"OnlyABrokenOne",
                     {"visual/visual_map.json", "magnetic/magnetic_map.json"},
                     "[1, 2",
                     "❌ No map could be read from {dir}: visual: no visual/visual_map.json; rf: "
                     "rf/rf_map.json: The JSON document has an improper structure: missing or "
                     "superfluous commas, braces, missing keys, etc.; magnetic: no "
                     "magnetic/magnetic_map.json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppRun, LoadMapsReadsOnlyTheEnabledModulesMaps) {
    App app = make_app();
    // Only RF stays on, so only its map is read and reported.
    app.state.enable_visual = false;
    app.state.enable_magnetic = false;
    app.load_maps();
    EXPECT_EQ(app.state.result_text, "✅ Maps loaded successfully: rf 1 cell");
    app.state.enable_rf = false;
    // Barometric has no map file here, so enabling it does not give load_maps anything to read.
    app.state.enable_barometric = true;
    app.load_maps();
    EXPECT_EQ(app.state.result_text,
              "❌ No map to load: enable the visual, RF or magnetic module first");
}

TEST_F(AppRun, ARequestDuringARunWaits) {
    App app = make_app();
    app.state.run_requested = true;
    app.state.is_running = true;
    // is_running true keeps the request pending for a later frame and starts no run.
    app.handle_run_request();
    EXPECT_TRUE(app.state.run_requested);
    EXPECT_FALSE(app.service.state.last_result.has_value());
}

TEST_F(AppRun, ConfigurationComesFromTheDisplayedState) {
    App app = make_app();
    auto& core = app.state.service_state.core;
    // These fields on the displayed core state are copied into the config.
    core.particle_count = 250;
    core.fusion_type = fusion::FusionType::ParticleFilter;
    core.consensus.max_position_disagreement_m = 4.0;
    app.state.enable_rf = false;
    app.state.enable_sky = true;
    const auto config = app.build_service_config();
    EXPECT_EQ(config.particle_count, 250u);
    EXPECT_EQ(config.fusion_type, fusion::FusionType::ParticleFilter);
    EXPECT_DOUBLE_EQ(config.consensus.max_position_disagreement_m, 4.0);
    EXPECT_TRUE(config.enable_visual);
    EXPECT_FALSE(config.enable_rf);
    EXPECT_TRUE(config.enable_magnetic);
    // Barometric keeps its off default, while sky is turned on above.
    EXPECT_FALSE(config.enable_barometric);
    EXPECT_TRUE(config.enable_sky);
    // The config carries the same reference as the service's.
    EXPECT_EQ(config.reference, app.service.reference());
}

struct MagneticCase {
    double bx, by, bz;
    bool included;
};

class BundleMagnetic : public AppRun, public ::testing::WithParamInterface<MagneticCase> {};

// The test is exact equality with zero: -0.0 equals 0.0 and is left out, while 0.1 and even 1e-300
// count as a reading.
TEST_P(BundleMagnetic, ExactZeroVectorIsLeftOut) {
    App app = make_app();
    core::sensor_data::MagneticReading m;
    m.bx = GetParam().bx;
    m.by = GetParam().by;
    m.bz = GetParam().bz;
    app.state.service_state.core.magnetic = m;
    const auto bundle = app.build_sensor_bundle();
    EXPECT_EQ(bundle.magnetic.has_value(), GetParam().included);
}

INSTANTIATE_TEST_SUITE_P(Vectors, BundleMagnetic,
                         ::testing::Values(MagneticCase{0.0, 0.0, 0.0, false},
                                           MagneticCase{-0.0, 0.0, -0.0, false},
                                           MagneticCase{0.0, 0.0, 0.1, true},
                                           MagneticCase{1e-300, 0.0, 0.0, true}));

TEST_F(AppRun, BundleCarriesRfOnlyWithAccessPointsAndTheImageAsRgb) {
    App app = make_app();
    auto bundle = app.build_sensor_bundle();
    EXPECT_FALSE(bundle.rf.has_value());
    EXPECT_FALSE(bundle.image.has_value());
    EXPECT_FALSE(bundle.magnetic.has_value());  // start value (0, 0, 0)

    fill_inputs(app);
    core::sensor_data::GpsReading gps;
    gps.latitude = 1.5;
    // Only the latitude is set, and it reaches the bundle unchanged.
    app.state.service_state.core.gps = gps;
    bundle = app.build_sensor_bundle();
    ASSERT_TRUE(bundle.rf.has_value());
    ASSERT_EQ(bundle.rf->wifi.size(), 1u);
    EXPECT_EQ(bundle.rf->wifi[0].bssid, kBssid);
    ASSERT_TRUE(bundle.image.has_value());
    EXPECT_EQ(bundle.image->channels, 3);
    EXPECT_EQ(bundle.image->width, 16u);
    EXPECT_EQ(bundle.image->height, 12u);
    // 16 * 12 pixels times 3 channels is 576 bytes.
    EXPECT_EQ(bundle.image->pixels.size(), 16u * 12u * 3u);
    ASSERT_TRUE(bundle.gps.has_value());
    EXPECT_DOUBLE_EQ(bundle.gps->latitude, 1.5);
    EXPECT_FALSE(bundle.imu.has_value());
    EXPECT_FALSE(bundle.audio.has_value());
}

// A dropped picture is decoded once: the run takes the loaded pixels as RGB (the same bytes as a
// decode of the file) without reading the file again, so it runs on the picture shown even after
// the file is gone; a path no loaded picture came from is still read and decoded.
TEST_F(AppRun, RunTakesTheLoadedPictureInsteadOfDecodingItsFileAgain) {
    // Each format is checked: PNG and JPEG decode through different paths.
    for (const char* name : {"photo.png", "photo.jpg"}) {
        SCOPED_TRACE(name);
        App app = make_app();
        const auto picture = dir / name;
        if (std::string(name).ends_with(".png")) {
            testing::write_test_png(picture, 40, 30);
        } else {
            testing::write_test_jpeg(picture, 40, 30);
        }
        // The reference pixels: a fresh 3-channel decode of the same file.
        const auto from_file = image_loader::decode_image_file(picture, 3);
        ASSERT_TRUE(from_file.ok()) << from_file.error();
        frame_input::FrameInput input;
        input.dropped_files.push_back(frame_input::DroppedFile{picture});
        // The drop handler decodes the picture, keeps it as the loaded image and sets image_path
        // to it.
        input_handlers::handle_dropped_files(app.state, input);
        ASSERT_EQ(app.state.image_path, picture);

        // With the file deleted, only the loaded pixels can supply the image.
        std::filesystem::remove(picture);
        const auto bundle = app.build_sensor_bundle();
        ASSERT_TRUE(bundle.image.has_value());
        EXPECT_EQ(bundle.image->width, 40u);
        EXPECT_EQ(bundle.image->height, 30u);
        EXPECT_EQ(bundle.image->channels, 3);
        EXPECT_EQ(bundle.image->pixels, from_file->pixels);

        // Another path: read from disk, and gone means no image.
        app.state.image_path = image;
        const auto other = app.build_sensor_bundle();
        ASSERT_TRUE(other.image.has_value());
        EXPECT_EQ(other.image->width, 16u);
        app.state.image_path = picture;
        // The loaded picture's metadata now names another path, so image_path no longer matches
        // it. The file is gone, so no image is built.
        app.state.current_image_metadata->path = dir / "elsewhere.png";
        EXPECT_FALSE(app.build_sensor_bundle().image.has_value());
    }
}

// A picture wider or taller than 2048 pixels reaches the run sampled down to at most 2048 per
// side, small enough to copy on every run, and the visual matcher still sees the same thumbnail:
// the same hashes and histograms as from the whole picture.
TEST_F(AppRun, LargePictureReachesTheRunSampledWithTheSameSignature) {
    struct Case {
        uint32_t width, height;
        uint32_t run_width, run_height;
    };
    for (const Case& c :
         {Case{4100, 2100, 2048, 2048}, Case{2500, 700, 2048, 700}, Case{2048, 2048, 2048, 2048}}) {
        SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
        App app = make_app();
        const auto picture = dir / "wide.png";
        testing::write_test_png(picture, c.width, c.height);
        frame_input::FrameInput input;
        input.dropped_files.push_back(frame_input::DroppedFile{picture});
        input_handlers::handle_dropped_files(app.state, input);
        ASSERT_EQ(app.state.image_path, picture);
        const auto bundle = app.build_sensor_bundle();
        ASSERT_TRUE(bundle.image.has_value());
        EXPECT_EQ(bundle.image->width, c.run_width);
        EXPECT_EQ(bundle.image->height, c.run_height);
        // The std::size_t operand makes the byte count a std::size_t, so a 2048x2048 RGB image
        // gives 12582912 bytes.
        EXPECT_EQ(bundle.image->pixels.size(), std::size_t{c.run_width} * c.run_height * 3);

        const auto whole = image_loader::decode_image_file(picture, 3);
        ASSERT_TRUE(whole.ok()) << whole.error();
        core::sensor_data::ImageData full;
        full.width = whole->width;
        full.height = whole->height;
        full.channels = 3;
        full.pixels = whole->pixels;
        // The signature of the full-size decode must match the sampled one field by field: both
        // hashes and both histograms.
        const auto expected = fingerprints::visual::compute_signature(full);
        const auto sampled = fingerprints::visual::compute_signature(*bundle.image);
        ASSERT_TRUE(expected && sampled);
        EXPECT_EQ(sampled->a_hash, expected->a_hash);
        EXPECT_EQ(sampled->d_hash, expected->d_hash);
        EXPECT_EQ(sampled->intensity_hist, expected->intensity_hist);
        EXPECT_EQ(sampled->gradient_hist, expected->gradient_hist);
    }
}

}  // namespace
}  // namespace kestrin_core::gui::app
