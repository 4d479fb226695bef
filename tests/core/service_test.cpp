/*
 * Exercises LocalizationService from creation through map loading, localization and config
 * updates, checking results, state, log records and run metrics. Helpers build configs, temporary
 * map directories laid out as kind/kind_map.json, and a bundle holding one WiFi access point and
 * one magnetic field. Map loading must precede localize for any module to find a candidate, and
 * update_config drops loaded maps, so tests reload after each update. Log checks depend on each
 * record's target string and on emission order, captured through ScopedCapture from the moment it
 * is constructed.
 */
#include "core/service.hpp"

#include <cmath>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/run_metrics_probe.hpp"
#include "fusion/ekf.hpp"
#include "fusion/particle_filter.hpp"
#include "support/capture_sink.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::core::service {
namespace {

using core::log::Level;
using sensor_data::SensorBundle;
using ::testing::ElementsAre;
using testing::ScopedCapture;
using testing::TempDir;
using testing::write_file;
using types::LocalizationQuality;

// One RF cell at (10, 20, 0) hearing the scanned access point at -58 dBm, against -60 in the scan.
constexpr const char* kRfMap =
    R"([{"x": 10, "y": 20, "z": 0, "wifi": {"aa:bb:cc:dd:ee:01": -58}}])";
// Two magnetic cells. The logged run shows the magnetic match at (30, 40, 0), the bz 20 cell, for
// a measured bz of 50.
constexpr const char* kMagneticMap =
    R"([{"x": 30, "y": 40, "z": 0, "bx_ut": 0, "by_ut": 0, "bz_ut": 20},
        {"x": 99, "y": 99, "z": 0, "bx_ut": 0, "by_ut": 0, "bz_ut": -45}])";
// One visual cell whose avg_luma of 128 matches the uniform image built in the broken-file test.
constexpr const char* kVisualMap = R"([{"x": 1, "y": 2, "z": 0, "avg_luma": 128}])";

ServiceConfig config_with(bool visual, bool rf, bool magnetic) {
    ServiceConfig c;
    c.enable_visual = visual;
    c.enable_rf = rf;
    c.enable_magnetic = magnetic;
    return c;
}

// EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function returning a
// value.
LocalizationService make(ServiceConfig c) {
    auto s = LocalizationService::create(std::move(c));
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
}

SensorBundle scan_and_field() {
    SensorBundle b;
    // The access point is listed with no ssid, -60 dBm, 2412 MHz and no timestamp. The field (0,
    // 0, 50) µT has a magnitude of 50, as the logs show.
    b.rf = sensor_data::RfReading{{{"aa:bb:cc:dd:ee:01", std::nullopt, -60.0, 2412, std::nullopt}}};
    b.magnetic = sensor_data::MagneticReading{0.0, 0.0, 50.0, {}};
    return b;
}

// Writes only the map files asked for, so the other modules see a missing file. The TempDir member
// keeps the directory alive as long as the MapDir.
struct MapDir {
    TempDir dir;
    MapDir(bool visual, bool rf, bool magnetic) {
        if (visual) {
            write_file(dir / "visual/visual_map.json", kVisualMap);
        }
        if (rf) {
            write_file(dir / "rf/rf_map.json", kRfMap);
        }
        if (magnetic) {
            write_file(dir / "magnetic/magnetic_map.json", kMagneticMap);
        }
    }
    // Path as text, for building expected error and log messages.
    std::string text() const { return dir.path().string(); }
};

TEST(LocalizationService, StartsWithEmptyState) {
    auto s = make(ServiceConfig{});
    EXPECT_FALSE(s.state.last_pose);
    EXPECT_FALSE(s.state.last_result);
    EXPECT_EQ(s.state.quality, LocalizationQuality::Unknown);
    // Defaults: this reference point, 100 particles, and three modules registered even before any
    // map is loaded.
    EXPECT_EQ(s.reference(), (std::array<double, 3>{37.7749, -122.4194, 0.0}));
    EXPECT_EQ(s.config().particle_count, 100u);
    EXPECT_EQ(s.localizer().modules().size(), 3u);
}

// With no maps, localize still returns ok. It gives no pose and Unknown quality, and the service
// target logs exactly two errors.
TEST(LocalizationService, LocalizeBeforeLoadingMapsFindsNothing) {
    auto s = make(ServiceConfig{});
    ScopedCapture capture;
    SensorBundle bundle = scan_and_field();
    auto r = s.localize(bundle);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->pose);
    EXPECT_EQ(r->quality, LocalizationQuality::Unknown);
    EXPECT_TRUE(r->module_scores.empty());
    std::vector<std::string> service_errors;
    for (const auto& rec : capture.sink().records()) {
        if (rec.target == "kestrin_core::core::service" && rec.level == Level::Error) {
            service_errors.push_back(rec.message);
        }
    }
    ASSERT_EQ(service_errors.size(), 2u);
    EXPECT_THAT(service_errors[0],
                ::testing::MatchesRegex(
                    "Localization failed: no pose found after [0-9]+ms. Module scores: 0"));
    EXPECT_EQ(service_errors[1],
              "All modules failed to produce candidates - check sensor data and map "
              "availability");
}

// Only the rf file exists while all three modules are enabled, so load_maps fails as a whole yet
// keeps the rf cell. map_loads is ordered visual, rf, magnetic, hence indices 0 and 1.
TEST(LocalizationService, PartialMapDirectoryReportsFailureAndKeepsLoadedCells) {
    MapDir maps(false, true, false);
    auto s = make(config_with(true, true, true));
    auto loaded = s.load_maps(maps.dir.path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().kind, ServiceError::Kind::MapLoadError);
    EXPECT_EQ(loaded.error().text, "Some maps failed to load from " + maps.text());
    EXPECT_EQ(loaded.error().display(),
              "Failed to load maps: Some maps failed to load from " + maps.text());
    // Missing files are told apart from broken ones; the loaded map tells its cells.
    EXPECT_EQ(core::localizer::describe_failures(s.localizer().map_loads()),
              "visual: no visual/visual_map.json; magnetic: no magnetic/magnetic_map.json");
    EXPECT_EQ(core::localizer::describe_loaded(s.localizer().map_loads()), "rf 1 cell");
    ASSERT_EQ(s.localizer().map_loads().size(), 3u);
    EXPECT_EQ(s.localizer().map_loads()[1].file, maps.text() + "/rf/rf_map.json");
    EXPECT_TRUE(s.localizer().map_loads()[0].missing);
    auto r = s.localize(scan_and_field());
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->module_scores.size(), 1u);
    EXPECT_EQ(r->module_scores[0].module_kind, "rf");
    // A single candidate gives Low quality; the two-candidate runs below give Medium. The pose is
    // exactly the single rf cell.
    EXPECT_EQ(r->quality, LocalizationQuality::Low);
    EXPECT_EQ(r->pose->position, (types::Position{10, 20, 0}));
}

// A broken cell file fails its own module only: the other maps still load and score.
struct BrokenFile {
    std::string name;
    std::string kind;  // sub-directory and file prefix
    std::string text;
    std::string reason;  // what the reader says
};

// Lets gtest print the case name instead of the struct's raw bytes.
void PrintTo(const BrokenFile& b, std::ostream* os) {
    *os << b.name;
}

class BrokenCellFile : public ::testing::TestWithParam<BrokenFile> {};

// The JSON parser's text for a document that is not well formed.
constexpr const char* kImproperStructure =
    "The JSON document has an improper structure: missing or superfluous commas, braces, "
    "missing keys, etc.";

TEST_P(BrokenCellFile, FailsThatModuleOnly) {
    const auto& p = GetParam();
    TempDir dir;
    write_file(dir / "visual/visual_map.json", kVisualMap);
    write_file(dir / "rf/rf_map.json", kRfMap);
    write_file(dir / "magnetic/magnetic_map.json", kMagneticMap);
    // Runs after the three good files are written, so it overwrites just one of them with the
    // broken text.
    write_file(dir / (p.kind + "/" + p.kind + "_map.json"), p.text);
    auto s = make(config_with(true, true, true));
    // Capture begins after make, so only the records from loading and localizing are counted.
    ScopedCapture capture;
    auto loaded = s.load_maps(dir.path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().text, "Some maps failed to load from " + dir.path().string());
    std::vector<std::string> warnings;
    for (const auto& r : capture.sink().records()) {
        if (r.target == "kestrin_core::core::logging" && r.level == Level::Warn) {
            warnings.push_back(r.message);
        }
    }
    // Exactly one warning from the logging target, naming the broken module's directory rather
    // than its file.
    EXPECT_THAT(warnings, ElementsAre("Failed to load " + p.kind +
                                      " map from: " + dir.path().string() + "/" + p.kind));
    // The reader's reason is kept for that module alone, and logged.
    const auto& loads = s.localizer().map_loads();
    ASSERT_EQ(loads.size(), 3u);
    for (const auto& l : loads) {
        EXPECT_EQ(l.loaded, l.kind != p.kind) << l.kind;
        EXPECT_FALSE(l.missing) << l.kind;
        // Good maps report their cell count: 2 for magnetic, 1 for the others. The broken one
        // reports 0.
        EXPECT_EQ(l.cells, l.kind == p.kind ? 0u : l.kind == "magnetic" ? 2u : 1u) << l.kind;
    }
    // For the DuplicatedKey case this reads "rf: rf/rf_map.json: duplicate field `x` at [0]".
    const std::string failure = p.kind + ": " + p.kind + "/" + p.kind + "_map.json: " + p.reason;
    EXPECT_EQ(core::localizer::describe_failures(loads), failure);
    EXPECT_THAT(capture.sink().messages(),
                ::testing::Contains(p.kind + " map not loaded: " + failure));

    SensorBundle bundle = scan_and_field();
    sensor_data::ImageData image;
    image.width = 2;
    image.height = 1;
    // Six values for a 2×1 image, so three bytes per pixel, all 128 to match the visual cell's
    // luma.
    image.pixels = {128, 128, 128, 128, 128, 128};
    bundle.image = image;
    auto r = s.localize(bundle);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->module_scores.size(), 2u);
    for (const auto& score : r->module_scores) {
        EXPECT_NE(score.module_kind, p.kind);
    }
    // The two modules left each give a candidate, so quality is Medium.
    EXPECT_EQ(r->quality, LocalizationQuality::Medium);
}

// The name generator turns each case's name into the test instance suffix.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenCellFile,
    ::testing::Values(
        BrokenFile{"DuplicatedKey", "rf", R"([{"x": 1, "x": 2, "y": 0, "z": 0, "wifi": {}}])",
                   "duplicate field `x` at [0]"},
        BrokenFile{"FifteenEntryHistogram", "visual",
                   R"([{"x": 1, "y": 2, "z": 0, "sig": {"a_hash": 1, "d_hash": 2,
                        "intensity_hist": [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1],
                        "gradient_hist": [1,1,1,1,1,1,1,1]}}])",
                   "invalid length 15, expected an array of length 16 at [0].sig.intensity_hist"},
        BrokenFile{"MissingBz", "magnetic", R"([{"x": 1, "y": 2, "z": 0, "bx_ut": 1, "by_ut": 2}])",
                   "missing field `bz_ut` at [0]"},
        BrokenFile{"TrailingComma", "rf",
                   R"([{"x": 1, "y": 2, "z": 0, "wifi": {"aa:bb:cc:dd:ee:01": -58}},])",
                   kImproperStructure},
        BrokenFile{"SecondTopLevelValue", "magnetic", std::string(kMagneticMap) + " []",
                   kImproperStructure}),
    [](const auto& info) { return info.param.name; });

// A second run with an empty bundle replaces the stored result. The pose is cleared and quality
// returns to Unknown, so nothing from the first run is kept as a fallback.
TEST(LocalizationService, RunWithoutPoseAfterRunWithPoseClearsLastPose) {
    MapDir maps(false, true, true);
    auto s = make(config_with(false, true, true));
    ASSERT_TRUE(s.load_maps(maps.dir.path()).ok());
    auto first = s.localize(scan_and_field());
    ASSERT_TRUE(first.ok() && first->pose);
    ASSERT_TRUE(s.state.last_pose);
    EXPECT_EQ(s.state.quality, LocalizationQuality::Medium);
    EXPECT_EQ(s.state.last_result->pose, first->pose);

    auto second = s.localize(SensorBundle{});
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->pose);
    EXPECT_FALSE(s.state.last_pose);
    ASSERT_TRUE(s.state.last_result);
    EXPECT_FALSE(s.state.last_result->pose);
    EXPECT_TRUE(s.state.last_result->module_scores.empty());
    EXPECT_EQ(s.state.quality, LocalizationQuality::Unknown);
}

// update_config keeps the service state (last_pose) but builds a new localizer. That drops the
// loaded maps, and the new filter is sized from particle_count.
TEST(LocalizationService, UpdateConfigRebuildsLocalizerAndKeepsState) {
    MapDir maps(false, true, true);
    auto s = make(config_with(false, true, true));
    ASSERT_TRUE(s.load_maps(maps.dir.path()).ok());
    ASSERT_TRUE(s.localize(scan_and_field()).ok());
    ASSERT_TRUE(s.state.last_pose);

    ServiceConfig pf = config_with(false, true, true);
    pf.fusion_type = fusion::FusionType::ParticleFilter;
    pf.particle_count = 250;
    pf.reference = {1.0, 2.0, 3.0};
    ASSERT_TRUE(s.update_config(pf).ok());
    EXPECT_TRUE(s.state.last_pose);
    EXPECT_EQ(s.reference(), (std::array<double, 3>{1.0, 2.0, 3.0}));
    EXPECT_EQ(s.config().particle_count, 250u);
    ASSERT_NE(s.localizer().fusion().particle_filter(), nullptr);
    EXPECT_EQ(s.localizer().fusion().particle_filter()->particles().size(), 250u);
    // Fresh maps: nothing is found until the maps are loaded again.
    auto empty = s.localize(scan_and_field());
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->pose);

    ServiceConfig ekf = pf;
    ekf.fusion_type = fusion::FusionType::EKF;
    ASSERT_TRUE(s.update_config(ekf).ok());
    ASSERT_NE(s.localizer().fusion().ekf(), nullptr);
    // Switching to EKF gives a filter with a zero state and the same covariance as a
    // default-constructed one.
    EXPECT_TRUE(s.localizer().fusion().ekf()->x.isZero());
    EXPECT_EQ(s.localizer().fusion().ekf()->P, fusion::ekf::ExtendedKalmanFilter().P);
}

// The particle filter is random, so the bounds are only the candidates' box widened by 5 m on each
// side.
TEST(LocalizationService, ParticleFilterRunLiesAmongItsCandidates) {
    MapDir maps(false, true, true);
    ServiceConfig c = config_with(false, true, true);
    c.fusion_type = fusion::FusionType::ParticleFilter;
    c.particle_count = 300;
    auto s = make(c);
    ASSERT_TRUE(s.load_maps(maps.dir.path()).ok());
    auto r = s.localize(scan_and_field());
    ASSERT_TRUE(r.ok() && r->pose);
    // Candidates at (10, 20, 0) and (30, 40, 0); the particles start within 5 m of them.
    EXPECT_GT(r->pose->position.x, 5.0);
    EXPECT_LT(r->pose->position.x, 35.0);
    EXPECT_GT(r->pose->position.y, 15.0);
    EXPECT_LT(r->pose->position.y, 45.0);
    EXPECT_LT(std::abs(r->pose->position.z), 1.0);
    ASSERT_NE(s.localizer().fusion().particle_filter(), nullptr);
    EXPECT_EQ(s.localizer().fusion().particle_filter()->particles().size(), 300u);
}

// The EKF result lies strictly between the two candidates. Its covariance has 36 entries, a 6×6
// matrix flattened.
TEST(LocalizationService, KalmanRunKeepsThePoseBetweenTheCandidates) {
    MapDir maps(false, true, true);
    ServiceConfig c = config_with(false, true, true);
    c.fusion_type = fusion::FusionType::EKF;
    auto s = make(c);
    ASSERT_TRUE(s.load_maps(maps.dir.path()).ok());
    auto r = s.localize(scan_and_field());
    ASSERT_TRUE(r.ok() && r->pose);
    // Candidates at (10, 20, 0) and (30, 40, 0).
    EXPECT_GT(r->pose->position.x, 10.0);
    EXPECT_LT(r->pose->position.x, 30.0);
    EXPECT_GT(r->pose->position.y, 20.0);
    EXPECT_LT(r->pose->position.y, 40.0);
    EXPECT_NEAR(r->pose->position.z, 0.0, 1e-9);
    EXPECT_EQ(r->pose->covariance.size(), 36u);
}

// One expected record: target, level and the message with {ms} for a "%.2f" duration and
// {n} for whole milliseconds.
struct Expected {
    std::string target;
    Level level;
    std::string pattern;
};

// Builds an exact-match regex from a pattern: placeholders become digit classes and every other
// regex metacharacter is escaped. For example "took {ms}ms)" becomes "took [0-9]+\.[0-9]{2}ms\)".
std::string to_regex(const std::string& pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 4, "{ms}") == 0) {
            out += "[0-9]+\\.[0-9]{2}";
            // Adds 3, not 4, because the loop's ++i skips the last placeholder character.
            i += 3;
        } else if (pattern.compare(i, 3, "{n}") == 0) {
            out += "[0-9]+";
            i += 2;
        } else {
            const char c = pattern[i];
            // Placeholders are matched before this escape, so their braces are consumed. Any other
            // brace is escaped and matched literally.
            if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
                out += '\\';
            }
            out += c;
        }
    }
    return out;
}

// Captures one update, load and run and checks every record's target, level and message in order.
// The update itself adds no records, since the list starts at map loading.
TEST(LocalizationService, OneRunLogsEveryStepInOrder) {
    MapDir maps(false, true, true);
    const std::string d = maps.text();
    const std::string loc = "kestrin_core::core::localizer";
    const std::string svc = "kestrin_core::core::service";
    const std::string lg = "kestrin_core::core::logging";
    auto s = make(config_with(false, true, true));
    ScopedCapture capture;
    ASSERT_TRUE(s.update_config(config_with(false, true, true)).ok());
    ASSERT_TRUE(s.load_maps(maps.dir.path()).ok());
    auto r = s.localize(scan_and_field());
    ASSERT_TRUE(r.ok() && r->pose);

    // maps_loaded=false here because no earlier run has produced scores. The fused pose (20, 30,
    // 0) is the midpoint of the two candidates, with logged scores of 2.0 and 0.0.
    const std::vector<Expected> expected{
        {loc, Level::Info, "Loading maps from directory: " + d},
        {lg, Level::Debug, "Loading rf map from: " + d + "/rf"},
        {lg, Level::Info, "Successfully loaded rf map from: " + d + "/rf"},
        {loc, Level::Info, "Successfully loaded rf map from: " + d + "/rf (took {ms}ms)"},
        {lg, Level::Debug, "Loading magnetic map from: " + d + "/magnetic"},
        {lg, Level::Info, "Successfully loaded magnetic map from: " + d + "/magnetic"},
        {loc, Level::Info,
         "Successfully loaded magnetic map from: " + d + "/magnetic (took {ms}ms)"},
        {loc, Level::Info, "All maps loaded successfully from: " + d + " (2 modules)"},
        {lg, Level::Info, "Sensor bundle contains RF data: 1 WiFi access points"},
        {lg, Level::Debug, "Average RSSI: -60.00 dBm"},
        {lg, Level::Info,
         "Sensor bundle contains magnetic field: B=(0.000, 0.000, 50.000) µT, magnitude=50.00 µT"},
        {lg, Level::Info, "Sensor bundle composition: RF(1 APs), Magnetic(50.00µT)"},
        {lg, Level::Info, "=== Starting localization run ==="},
        {lg, Level::Info,
         "Configuration: enabled_modules=[rf, magnetic], fusion_type=WeightedAverage, "
         "maps_loaded=false"},
        {svc, Level::Info,
         "Service configuration: fusion_type=WeightedAverage, particle_count=100, "
         "enabled_modules=rf, magnetic"},
        {loc, Level::Info, "Starting localization with 2 modules"},
        {lg, Level::Debug, "Evaluating module: RFMatcher (rf)"},
        {lg, Level::Info,
         "Module RFMatcher (rf) SUCCESS: score=2.0000, pose=(10.000, 20.000, 0.000)m"},
        {loc, Level::Debug,
         "Module 'RFMatcher' (rf) completed in {ms}ms: score=2.0000, pose=(10.000, 20.000, "
         "0.000)m"},
        {lg, Level::Debug, "Evaluating module: MagneticMatcher (magnetic)"},
        {lg, Level::Info,
         "Module MagneticMatcher (magnetic) SUCCESS: score=0.0000, pose=(30.000, 40.000, 0.000)m"},
        {loc, Level::Debug,
         "Module 'MagneticMatcher' (magnetic) completed in {ms}ms: score=0.0000, pose=(30.000, "
         "40.000, 0.000)m"},
        {loc, Level::Info, "Module evaluation complete: 2/2 modules produced candidates"},
        {loc, Level::Info, "Localization quality before fusion: Medium (from 2 candidates)"},
        {lg, Level::Info, "Starting fusion: type=WeightedAverage, candidates=2"},
        {lg, Level::Info, "Fusion SUCCESS (WeightedAverage): final pose=(20.000, 30.000, 0.000)m"},
        {loc, Level::Info, "Fusion completed in {ms}ms"},
        {lg, Level::Info, "=== Localization SUCCESS ==="},
        {lg, Level::Info,
         "Pose: position=(20.000000, 30.000000, 0.000000)m, quality=Medium, duration={n}ms"},
        {lg, Level::Debug, "Position uncertainty: σ_x=0.000m, σ_y=0.000m, σ_z=0.000m"},
        {lg, Level::Info, "Module scores (2 modules):"},
        {lg, Level::Info, "  [1/2] RFMatcher (rf): score=2.0000, pose=(10.000, 20.000, 0.000)m"},
        {lg, Level::Info,
         "  [2/2] MagneticMatcher (magnetic): score=0.0000, pose=(30.000, 40.000, 0.000)m"},
        {lg, Level::Info, "=== Localization run complete ===\n"},
    };
    const auto records = capture.sink().records();
    // The count is checked first, so a missing or extra record fails before the index-by-index
    // comparison.
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Tags each failure with the record index.
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].target, expected[i].target) << records[i].message;
        EXPECT_EQ(records[i].level, expected[i].level) << records[i].message;
        EXPECT_TRUE(std::regex_match(records[i].message, std::regex(to_regex(expected[i].pattern))))
            << records[i].message;
    }
}

// Metrics are shared across tests, so the test compares deltas between snapshots. Every iteration
// updates the config, which drops the maps, and then reloads them. Only the middle run, with an
// empty bundle, fails.
TEST(LocalizationService, ThreeRunsOneWithoutPoseReadBackFromMetrics) {
    MapDir maps(false, true, true);
    auto s = make(config_with(false, true, true));
    const auto before = testing::run_metrics_snapshot();
    for (bool with_inputs : {true, false, true}) {
        ASSERT_TRUE(s.update_config(config_with(false, true, true)).ok());
        ASSERT_TRUE(s.load_maps(maps.dir.path()).ok());
        ASSERT_TRUE(s.localize(with_inputs ? scan_and_field() : SensorBundle{}).ok());
    }
    const auto after = testing::run_metrics_snapshot();
    using testing::run_counter_delta;
    EXPECT_EQ(run_counter_delta(before, after, "localization_attempts"), 3u);
    EXPECT_EQ(run_counter_delta(before, after, "localization_successes"), 2u);
    EXPECT_EQ(run_counter_delta(before, after, "localization_failures"), 1u);
    EXPECT_EQ(testing::run_duration_count(after) - testing::run_duration_count(before), 3u);
    // Counters are read for this attribute set only, here the RF matcher's.
    const metrics::Attributes rf{{"module_name", "RFMatcher"}, {"module_kind", "rf"}};
    EXPECT_EQ(run_counter_delta(before, after, "module_evaluations", rf), 3u);
    EXPECT_EQ(run_counter_delta(before, after, "module_successes", rf), 2u);
    EXPECT_EQ(run_counter_delta(before, after, "module_failures", rf), 1u);
    // Fusion runs only on the two runs with candidates, both with two of them.
    EXPECT_EQ(run_counter_delta(before, after, "fusion_operations",
                                {{"fusion_type", "WeightedAverage"}, {"candidate_count", "2"}}),
              2u);
    // Three magnetic loads, one per iteration, since each update_config requires a reload.
    EXPECT_EQ(run_counter_delta(before, after, "map_loads", {{"module_kind", "magnetic"}}), 3u);
    EXPECT_EQ(run_counter_delta(before, after, "map_load_failures", {{"module_kind", "magnetic"}}),
              0u);
}

// maps_loaded in the Configuration line reflects the previous run's module scores: false before
// the first run, true on the second. Capture therefore starts only after the first run.
TEST(LocalizationService, MapsFlagReflectsThePreviousRunsScores) {
    MapDir maps(false, true, false);
    auto s = make(config_with(false, true, false));
    ASSERT_TRUE(s.load_maps(maps.dir.path()).ok());
    ASSERT_TRUE(s.localize(scan_and_field()).ok());
    ScopedCapture capture;
    ASSERT_TRUE(s.localize(scan_and_field()).ok());
    EXPECT_THAT(
        capture.sink().messages(),
        ::testing::Contains("Configuration: enabled_modules=[rf], fusion_type=WeightedAverage, "
                            "maps_loaded=true"));
}

}  // namespace
}  // namespace kestrin_core::core::service
