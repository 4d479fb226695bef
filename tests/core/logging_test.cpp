/*
 * Tests the localization logging helpers against a capture sink and the process-wide metrics cell.
 * Each log_* helper writes fixed-format lines under one target from src/core/logging.cpp, and most
 * of them also add to a counter or histogram among ten localization instruments. Tests compare
 * counter deltas between two run_metrics_snapshot calls instead of absolute values, because
 * earlier tests in the same process have already added to the shared instruments. One death test
 * checks in a fresh process that the helpers still log, but count nothing, before init_metrics has
 * run.
 */
#include "core/logging.hpp"

#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/run_metrics_probe.hpp"
#include "support/capture_sink.hpp"
#include "support/poses.hpp"

namespace kestrin_core::core::logging {
namespace {

using core::log::Level;
using core::log::LevelFilter;
using sensor_data::SensorBundle;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::pose_at;
using testing::run_counter_delta;
using testing::run_metrics_snapshot;
using testing::ScopedCapture;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "kestrin_core::core::logging";

// One captured record reduced to level and message, so whole sequences can be matched with
// ElementsAre.
struct Line {
    Level level;
    std::string message;
    bool operator==(const Line&) const = default;
};

// Lets gmock print a mismatched Line as its level name followed by the quoted message.
void PrintTo(const Line& l, std::ostream* os) {
    *os << core::log::level_name(l.level) << " " << ::testing::PrintToString(l.message);
}

// Asserts that every captured record came from the logging module with a line number, then strips
// each one to a Line. The const_cast is there because sink() is called on a non-const capture.
std::vector<Line> lines(const ScopedCapture& capture_const) {
    auto& capture = const_cast<ScopedCapture&>(capture_const);
    std::vector<Line> out;
    for (const auto& r : capture.sink().records()) {
        EXPECT_EQ(r.target, kTarget) << r.message;
        EXPECT_THAT(r.file, ::testing::EndsWith("src/core/logging.cpp"));
        EXPECT_TRUE(r.line.has_value());
        out.push_back({r.level, r.message});
    }
    return out;
}

// The result is ignored because the cell may already be filled by an earlier test. Either way it
// is set once this returns, which the assertion below relies on.
TEST(InitMetrics, SecondCallFailsAndKeepsFirstInstruments) {
    (void)init_metrics();
    LocalizationMetrics* first = metrics_cell().get();
    ASSERT_NE(first, nullptr);
    auto reader = metrics_reader();
    auto again = init_metrics();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Metrics already initialized");
    EXPECT_EQ(metrics_cell().get(), first);
    EXPECT_EQ(metrics_reader(), reader);
    // The first provider's reader still sees the instruments that the cell holds.
    auto before = run_metrics_snapshot();
    first->map_loads->add(1, {{"module_kind", "probe"}});
    auto after = run_metrics_snapshot();
    EXPECT_EQ(run_counter_delta(before, after, "map_loads", {{"module_kind", "probe"}}), 1u);
}

// The order and the descriptions checked here are those of instrument creation. The loop keeps the
// last scope named "localization".
TEST(InitMetrics, CreatesTheTenInstrumentsInOrder) {
    auto m = run_metrics_snapshot();
    const metrics::ScopeMetrics* scope = nullptr;
    for (const auto& s : m.scopes) {
        if (s.scope == "localization") {
            scope = &s;
        }
    }
    ASSERT_NE(scope, nullptr);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : scope->metrics) {
        EXPECT_EQ(d.descriptor.unit, "");
        got.emplace_back(d.descriptor.name, d.descriptor.description);
    }
    using P = std::pair<std::string, std::string>;
    EXPECT_THAT(got,
                ElementsAre(P{"localization_attempts", "Total number of localization attempts"},
                            P{"localization_successes", "Total number of successful localizations"},
                            P{"localization_failures", "Total number of failed localizations"},
                            P{"localization_duration_ms", "Localization duration in milliseconds"},
                            P{"module_evaluations", "Total number of module evaluations"},
                            P{"module_successes", "Total number of successful module evaluations"},
                            P{"module_failures", "Total number of failed module evaluations"},
                            P{"fusion_operations", "Total number of fusion operations"},
                            P{"map_loads", "Total number of map load attempts"},
                            P{"map_load_failures", "Total number of failed map loads"}));
    // Index 3 is localization_duration_ms, the only histogram in the list. The other nine are
    // counters.
    EXPECT_EQ(scope->metrics[3].descriptor.kind, metrics::InstrumentKind::HistogramF64);
}

// Runs in a fresh process (re-executed test binary), where nothing has set up the metrics yet.
TEST(RunLoggingDeathTest, BeforeInitMetricsLogsButCountsNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each step folds into ok. Log records and counters can only be checked inside the child, so
    // the outcome comes back as the exit code.
    EXPECT_EXIT(
        {
            bool ok = metrics_cell().get() == nullptr;
            {
                ScopedCapture capture;
                log_localization_start({"rf"}, "EKF", false);
                log_module_start("RFMatcher", "rf");
                log_module_result("RFMatcher", "rf", false, std::nullopt, nullptr);
                log_fusion_start("EKF", 1);
                log_map_load_start("rf", "maps/rf");
                log_map_load_result("rf", "maps/rf", false);
                log_localization_result(nullptr, types::LocalizationQuality::Unknown, {}, 3, false);
                ok = ok && capture.sink().records().size() == 11;
            }
            ok = ok && metrics_cell().get() == nullptr && init_metrics().ok();
            auto reader = metrics_reader();
            if (!ok || !reader) {
                // Exit code 2 means the setup failed: records missing, cell already filled, init
                // failing or no reader. It is kept apart from 1, which means a counter or
                // histogram held data.
                std::exit(2);
            }
            auto m = reader->collect();
            ok = m.ok();
            if (ok) {
                for (const auto& scope : m.value().scopes) {
                    for (const auto& d : scope.metrics) {
                        // Every instrument must be empty, which shows that the calls made before
                        // init_metrics recorded nothing.
                        ok = ok && d.counter_total() == 0 && d.histogram() == nullptr;
                    }
                }
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DebugSystemTime, RendersSecondsAndNanoseconds) {
    using sensor_data::SystemTime;
    EXPECT_EQ(debug_system_time(SystemTime(1700000000s + 123ns)),
              "SystemTime { tv_sec: 1700000000, tv_nsec: 123 }");
    EXPECT_EQ(debug_system_time(SystemTime{}), "SystemTime { tv_sec: 0, tv_nsec: 0 }");
    // Seconds are floored for negative times: -1.5 s becomes tv_sec -2 plus 0.5 s in tv_nsec, so
    // tv_nsec stays non-negative.
    EXPECT_EQ(debug_system_time(SystemTime(-1500ms)),
              "SystemTime { tv_sec: -2, tv_nsec: 500000000 }");
}

// One parameterized case: a named bundle and the exact lines log_sensor_bundle must write for it.
struct BundleCase {
    std::string name;
    SensorBundle bundle;
    std::vector<Line> expected;
};

void PrintTo(const BundleCase& c, std::ostream* os) {
    *os << c.name;
}

class SensorBundleLog : public ::testing::TestWithParam<BundleCase> {};

// Only the description lines are checked. Logging a bundle must not count a localization attempt.
TEST_P(SensorBundleLog, WritesOneLinePerInputAndTheComposition) {
    ScopedCapture capture;
    auto before = run_metrics_snapshot();
    log_sensor_bundle(GetParam().bundle);
    auto after = run_metrics_snapshot();
    EXPECT_THAT(lines(capture), ElementsAreArray(GetParam().expected));
    EXPECT_EQ(run_counter_delta(before, after, "localization_attempts"), 0u);
}

SensorBundle magnetic_only() {
    SensorBundle b;
    // Magnitude is sqrt(3² + 4² + 0²) = 5, which gives "magnitude=5.00" and "Magnetic(5.00µT)".
    b.magnetic = sensor_data::MagneticReading{3.0, 4.0, 0.0, {}};
    return b;
}

SensorBundle empty_scan() {
    SensorBundle b;
    // An RF reading with no access points is still reported, as "0 APs", and gets no average RSSI
    // line.
    b.rf = sensor_data::RfReading{};
    return b;
}

SensorBundle everything() {
    using namespace sensor_data;
    SensorBundle b;
    ImageData image;
    image.width = 640;
    image.height = 480;
    image.channels = 3;
    image.timestamp = SystemTime(1700000000s + 123ns);
    b.image = image;
    RfReading rf;
    // The two RSSI values average to (-60 + -71.5) / 2 = -65.75 dBm, which is logged at debug
    // level.
    rf.wifi.push_back({"aa:bb", std::nullopt, -60.0, 2412, std::nullopt});
    rf.wifi.push_back({"cc:dd", "net", -71.5, 5180, 7u});
    b.rf = rf;
    // sqrt(1 + 4 + 4) = 3, hence "magnitude=3.00 µT".
    b.magnetic = MagneticReading{1.0, -2.0, 2.0, {}};
    b.gps = GpsReading{{}, 37.774912, -122.419416, 15.5, 0.9, 1.4, 9};
    b.imu = ImuReading{0.1, 0.2, 9.81, 0.01, -0.02, 0.0, {}};
    AudioData audio;
    audio.samples.assign(480, 0.0f);
    audio.sample_rate_hz = 48000;
    b.audio = audio;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Bundles, SensorBundleLog,
    ::testing::Values(
        BundleCase{"MagneticOnly",
                   magnetic_only(),
                   {{Level::Info,
                     "Sensor bundle contains magnetic field: B=(3.000, 4.000, 0.000) µT, "
                     "magnitude=5.00 µT"},
                    {Level::Info, "Sensor bundle composition: Magnetic(5.00µT)"}}},
        BundleCase{"EmptyScan",
                   empty_scan(),
                   {{Level::Info, "Sensor bundle contains RF data: 0 WiFi access points"},
                    {Level::Info, "Sensor bundle composition: RF(0 APs)"}}},
        BundleCase{"Empty",
                   SensorBundle{},
                   {{Level::Warn, "Sensor bundle is empty - no sensor data provided"}}},
        BundleCase{
            "Everything",
            everything(),
            {{Level::Info,
              "Sensor bundle contains image: 640x480px, 3 channels, timestamp: SystemTime { "
              "tv_sec: 1700000000, tv_nsec: 123 }"},
             {Level::Info, "Sensor bundle contains RF data: 2 WiFi access points"},
             {Level::Debug, "Average RSSI: -65.75 dBm"},
             {Level::Info,
              "Sensor bundle contains magnetic field: B=(1.000, -2.000, 2.000) µT, "
              "magnitude=3.00 µT"},
             {Level::Info,
              "Sensor bundle contains GPS: lat=37.774912, lon=-122.419416, alt=15.50m, "
              "hdop=0.90, satellites=9"},
             {Level::Info,
              "Sensor bundle contains IMU: accel=(0.100, 0.200, 9.810) m/s², gyro=(0.010, "
              "-0.020, 0.000) rad/s"},
             {Level::Info, "Sensor bundle contains audio: 480 samples, 48000 Hz sample rate"},
             {Level::Info,
              "Sensor bundle composition: Image(640x480px, 3ch), RF(2 APs), Magnetic(3.00µT), "
              "GPS(37.774912, -122.419416), IMU, Audio(480 samples)"}}}),
    [](const auto& info) { return info.param.name; });

TEST(RunLogging, LocalizationStartCountsAnAttempt) {
    ScopedCapture capture;
    auto before = run_metrics_snapshot();
    // Enabled modules are joined with ", " inside brackets. An empty list prints "[]".
    log_localization_start({"visual", "rf", "magnetic"}, "ParticleFilter", true);
    log_localization_start({}, "EKF", false);
    auto after = run_metrics_snapshot();
    EXPECT_THAT(
        lines(capture),
        ElementsAre(Line{Level::Info, "=== Starting localization run ==="},
                    Line{Level::Info,
                         "Configuration: enabled_modules=[visual, rf, magnetic], "
                         "fusion_type=ParticleFilter, maps_loaded=true"},
                    Line{Level::Info, "=== Starting localization run ==="},
                    Line{Level::Info,
                         "Configuration: enabled_modules=[], fusion_type=EKF, maps_loaded=false"}));
    // Each start call counts one attempt, whatever the module list.
    EXPECT_EQ(run_counter_delta(before, after, "localization_attempts"), 2u);
}

TEST(RunLogging, ModuleLinesAndCountersCarryNameAndKind) {
    ScopedCapture capture;
    auto before = run_metrics_snapshot();
    const auto pose = pose_at(1.23456, -2.0, 0.0005);
    log_module_start("RFMatcher", "rf");
    // The score is printed with four decimals (3.14159 becomes 3.1416) and the pose with three
    // (1.23456 becomes 1.235).
    log_module_result("RFMatcher", "rf", true, 3.14159, &pose);
    log_module_start("SkyMatcher", "sky");
    // A failure with no score and no pose is a warning. Module start lines are debug, success
    // lines are info.
    log_module_result("SkyMatcher", "sky", false, std::nullopt, nullptr);
    auto after = run_metrics_snapshot();
    EXPECT_THAT(lines(capture),
                ElementsAre(Line{Level::Debug, "Evaluating module: RFMatcher (rf)"},
                            Line{Level::Info,
                                 "Module RFMatcher (rf) SUCCESS: score=3.1416, pose=(1.235, "
                                 "-2.000, 0.001)m"},
                            Line{Level::Debug, "Evaluating module: SkyMatcher (sky)"},
                            Line{Level::Warn,
                                 "Module SkyMatcher (sky) FAILED: no pose candidate produced"}));
    // Module counters carry both the module name and kind as attributes, so each module is counted
    // separately.
    const metrics::Attributes rf{{"module_name", "RFMatcher"}, {"module_kind", "rf"}};
    const metrics::Attributes sky{{"module_name", "SkyMatcher"}, {"module_kind", "sky"}};
    EXPECT_EQ(run_counter_delta(before, after, "module_evaluations", rf), 1u);
    EXPECT_EQ(run_counter_delta(before, after, "module_evaluations", sky), 1u);
    EXPECT_EQ(run_counter_delta(before, after, "module_successes", rf), 1u);
    EXPECT_EQ(run_counter_delta(before, after, "module_successes", sky), 0u);
    EXPECT_EQ(run_counter_delta(before, after, "module_failures", sky), 1u);
    // Each evaluation raises exactly one of the success or failure counters, besides
    // module_evaluations.
    EXPECT_EQ(run_counter_delta(before, after, "module_failures", rf), 0u);
}

TEST(RunLogging, FusionLinesNameTheMethod) {
    ScopedCapture capture;
    auto before = run_metrics_snapshot();
    const auto pose = pose_at(1, 2, 3);
    log_fusion_start("EKF", 2);
    // A failed fusion is logged as an error that names the method.
    log_fusion_result("EKF", false, nullptr);
    log_fusion_start("WeightedAverage", 3);
    log_fusion_result("WeightedAverage", true, &pose);
    auto after = run_metrics_snapshot();
    EXPECT_THAT(
        lines(capture),
        ElementsAre(Line{Level::Info, "Starting fusion: type=EKF, candidates=2"},
                    Line{Level::Error, "Fusion FAILED: no pose produced from EKF candidates"},
                    Line{Level::Info, "Starting fusion: type=WeightedAverage, candidates=3"},
                    Line{Level::Info,
                         "Fusion SUCCESS (WeightedAverage): final pose=(1.000, 2.000, 3.000)m"}));
    // The candidate count is a string attribute next to the fusion type.
    EXPECT_EQ(run_counter_delta(before, after, "fusion_operations",
                                {{"fusion_type", "EKF"}, {"candidate_count", "2"}}),
              1u);
    // The attributes are given in the other key order, and the same point is expected, because
    // attribute sets match regardless of order.
    EXPECT_EQ(run_counter_delta(before, after, "fusion_operations",
                                {{"candidate_count", "3"}, {"fusion_type", "WeightedAverage"}}),
              1u);
}

TEST(RunLogging, MapLoadLinesAndCounters) {
    ScopedCapture capture;
    auto before = run_metrics_snapshot();
    log_map_load_start("visual", "maps/visual");
    // A success still counts under map_loads, so that counter counts attempts, not completed
    // loads.
    log_map_load_result("visual", "maps/visual", true);
    log_map_load_start("magnetic", "maps/magnetic");
    log_map_load_result("magnetic", "maps/magnetic", false);
    auto after = run_metrics_snapshot();
    EXPECT_THAT(lines(capture),
                ElementsAre(Line{Level::Debug, "Loading visual map from: maps/visual"},
                            Line{Level::Info, "Successfully loaded visual map from: maps/visual"},
                            Line{Level::Debug, "Loading magnetic map from: maps/magnetic"},
                            Line{Level::Warn, "Failed to load magnetic map from: maps/magnetic"}));
    EXPECT_EQ(run_counter_delta(before, after, "map_loads", {{"module_kind", "visual"}}), 1u);
    EXPECT_EQ(run_counter_delta(before, after, "map_loads", {{"module_kind", "magnetic"}}), 1u);
    EXPECT_EQ(run_counter_delta(before, after, "map_load_failures", {{"module_kind", "visual"}}),
              0u);
    // Only the failed magnetic load raises map_load_failures.
    EXPECT_EQ(run_counter_delta(before, after, "map_load_failures", {{"module_kind", "magnetic"}}),
              1u);
}

TEST(RunLogging, SuccessfulResultWithUncertaintyAndScores) {
    // A 6×6 row-major covariance. Indices 0, 7 and 14 are the first three diagonal entries, so the
    // sigmas are sqrt(4) = 2, sqrt(1) = 1 and sqrt(9) = 3.
    std::vector<double> cov(36, 0.0);
    cov[0] = 4.0;
    cov[7] = 1.0;
    cov[14] = 9.0;
    const auto fused = pose_at(1.5, 2.25, -0.125, cov);
    std::vector<localizer::ScoredPose> scores{
        {pose_at(1, 2, 0), "RFMatcher", "rf", 2.5},
        {pose_at(2, 2.5, -0.25), "MagneticMatcher", "magnetic", 0.00012}};
    ScopedCapture capture;
    auto before = run_metrics_snapshot();
    // The success header, the full-precision pose with quality and duration, the uncertainty line,
    // the score header and one line per score numbered [i/n], then the closing line.
    log_localization_result(&fused, types::LocalizationQuality::Medium, scores, 42, true);
    auto after = run_metrics_snapshot();
    EXPECT_THAT(
        lines(capture),
        ElementsAre(
            Line{Level::Info, "=== Localization SUCCESS ==="},
            Line{Level::Info,
                 "Pose: position=(1.500000, 2.250000, -0.125000)m, quality=Medium, "
                 "duration=42ms"},
            Line{Level::Debug, "Position uncertainty: σ_x=2.000m, σ_y=1.000m, σ_z=3.000m"},
            Line{Level::Info, "Module scores (2 modules):"},
            Line{Level::Info, "  [1/2] RFMatcher (rf): score=2.5000, pose=(1.000, 2.000, 0.000)m"},
            Line{Level::Info,
                 "  [2/2] MagneticMatcher (magnetic): score=0.0001, pose=(2.000, 2.500, "
                 "-0.250)m"},
            Line{Level::Info, "=== Localization run complete ===\n"}));
    EXPECT_EQ(run_counter_delta(before, after, "localization_successes"), 1u);
    EXPECT_EQ(run_counter_delta(before, after, "localization_failures"), 0u);
    // One duration sample of 42 ms is recorded for the run.
    EXPECT_EQ(testing::run_duration_count(after) - testing::run_duration_count(before), 1u);
    EXPECT_DOUBLE_EQ(testing::run_duration_sum(after) - testing::run_duration_sum(before), 42.0);
}

TEST(RunLogging, ShortCovarianceWritesNoUncertaintyLine) {
    // Nine covariance entries are not the 36 the uncertainty line reads, so that line is left out.
    const auto fused = pose_at(0, 0, 0, std::vector<double>(9, 1.0));
    ScopedCapture capture;
    log_localization_result(&fused, types::LocalizationQuality::Low,
                            {{fused, "RFMatcher", "rf", 1.0}}, 0, true);
    // Checked as a substring so that the test does not depend on the other lines.
    for (const auto& l : lines(capture)) {
        EXPECT_THAT(l.message, ::testing::Not(::testing::HasSubstr("uncertainty")));
    }
}

TEST(RunLogging, FailedResultStillRecordsDuration) {
    ScopedCapture capture;
    auto before = run_metrics_snapshot();
    // With no pose the header and detail lines are errors, and an empty score list adds a warning.
    log_localization_result(nullptr, types::LocalizationQuality::Unknown, {}, 17, false);
    auto after = run_metrics_snapshot();
    EXPECT_THAT(
        lines(capture),
        ElementsAre(Line{Level::Error, "=== Localization FAILED ==="},
                    Line{Level::Error, "No pose found after 17ms, quality=Unknown"},
                    Line{Level::Warn,
                         "No module scores returned - all modules failed to produce candidates"},
                    Line{Level::Info, "=== Localization run complete ===\n"}));
    EXPECT_EQ(run_counter_delta(before, after, "localization_failures"), 1u);
    EXPECT_EQ(run_counter_delta(before, after, "localization_successes"), 0u);
    // Failed runs also add one duration sample, so the histogram counts every finished run.
    EXPECT_EQ(testing::run_duration_count(after) - testing::run_duration_count(before), 1u);
}

TEST(RunLogging, AtInfoLevelDebugLinesAreDroppedButCountersRise) {
    // Module start and map load start only log at debug level, so an Info filter drops all their
    // lines.
    ScopedCapture capture(LevelFilter::Info);
    auto before = run_metrics_snapshot();
    log_module_start("VisualMatcher", "visual");
    log_map_load_start("visual", "m/visual");
    auto after = run_metrics_snapshot();
    EXPECT_TRUE(capture.sink().records().empty());
    // Counters are updated even when the line is filtered out.
    EXPECT_EQ(run_counter_delta(before, after, "module_evaluations",
                                {{"module_name", "VisualMatcher"}, {"module_kind", "visual"}}),
              1u);
    EXPECT_EQ(run_counter_delta(before, after, "map_loads", {{"module_kind", "visual"}}), 1u);
}

}  // namespace
}  // namespace kestrin_core::core::logging
