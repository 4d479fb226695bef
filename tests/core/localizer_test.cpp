/*
 * Checks Localizer. On each localize call it asks every fingerprint module for a scored candidate
 * pose and keeps those that answer, in module order, in module_scores. It hands them to its fusion
 * engine and sets the quality from how many candidates there were. load_maps gives each module the
 * directory joined with the module's kind, tries all of them and logs a summary. A Localizer is
 * built either from an engine, a module list and a reference point, or from a ServiceConfig whose
 * enable flags pick the modules in a fixed order and whose fusion type picks the engine. Log
 * output is captured and filtered by the localizer's target.
 */
#include "core/localizer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/service.hpp"
#include "fingerprints/rf.hpp"
#include "fusion/ekf.hpp"
#include "fusion/particle_filter.hpp"
#include "support/capture_sink.hpp"
#include "support/poses.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::core::localizer {
namespace {

using core::log::Level;
using ::testing::ElementsAre;
using testing::module_pose;
using testing::ScopedCapture;
using types::LocalizationQuality;

// A module with a fixed answer that remembers the directories it was asked to load.
class FakeModule final : public FingerprintModule {
  public:
    // With an empty candidate, score returns nothing. `loads` is what load_map returns. `loaded`,
    // when given, is a list kept by the test that records each directory asked for.
    FakeModule(std::optional<types::Position> candidate, bool loads = true,
               std::vector<std::string>* loaded = nullptr)
        : candidate_(candidate), loads_(loads), loaded_(loaded) {}
    std::string_view name() const override { return "FakeMatcher"; }
    std::string_view kind() const override { return "fake"; }
    bool load_map(std::string_view dir) override {
        if (loaded_) {
            loaded_->emplace_back(dir);
        }
        return loads_;
    }
    std::optional<std::pair<types::PoseWithCovariance, double>> score(
        const sensor_data::SensorBundle&) const override {
        if (!candidate_) {
            return std::nullopt;
        }
        // Each fake candidate is scored 0.5.
        return std::pair{module_pose(candidate_->x, candidate_->y, candidate_->z), 0.5};
    }

  private:
    std::optional<types::Position> candidate_;
    bool loads_;
    std::vector<std::string>* loaded_;
};

// The modules that give no candidate come first. Those that do follow at x = 0, 2, 4, … with y =
// 1, so positions and order can be checked.
std::vector<std::unique_ptr<FingerprintModule>> fakes(int with_candidate, int without) {
    std::vector<std::unique_ptr<FingerprintModule>> modules;
    for (int i = 0; i < without; ++i) {
        modules.push_back(std::make_unique<FakeModule>(std::nullopt));
    }
    for (int i = 0; i < with_candidate; ++i) {
        modules.push_back(std::make_unique<FakeModule>(types::Position{2.0 * i, 1.0, 0.0}));
    }
    return modules;
}

// This uses a weighted-average engine with default settings and the reference point (1, 2, 3).
Localizer weighted(std::vector<std::unique_ptr<FingerprintModule>> modules) {
    return Localizer(fusion::FusionEngine(fusion::FusionType::WeightedAverage, {}),
                     std::move(modules), {1.0, 2.0, 3.0});
}

std::vector<std::string> messages_at(ScopedCapture& capture, std::string_view target) {
    std::vector<std::string> out;
    for (const auto& r : capture.sink().records()) {
        if (r.target == target) {
            out.push_back(r.message);
        }
    }
    return out;
}

struct QualityCase {
    int candidates;
    LocalizationQuality quality;
};

class QualityByCandidates : public ::testing::TestWithParam<QualityCase> {};

// One module without a candidate is always added, so the quality depends only on the number of
// modules that answer: 0 gives Unknown, 1 Low, 2 Medium and 3 or more High. Only modules that
// answer appear in module_scores, and a pose exists only when at least one did.
TEST_P(QualityByCandidates, FollowsTheCandidateCountOnly) {
    auto localizer = weighted(fakes(GetParam().candidates, 1));
    auto pose = localizer.localize({});
    EXPECT_EQ(localizer.quality(), GetParam().quality);
    EXPECT_EQ(localizer.module_scores().size(), static_cast<size_t>(GetParam().candidates));
    EXPECT_EQ(pose.has_value(), GetParam().candidates > 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, QualityByCandidates,
                         ::testing::Values(QualityCase{0, LocalizationQuality::Unknown},
                                           QualityCase{1, LocalizationQuality::Low},
                                           QualityCase{2, LocalizationQuality::Medium},
                                           QualityCase{3, LocalizationQuality::High},
                                           QualityCase{4, LocalizationQuality::High},
                                           QualityCase{5, LocalizationQuality::High}));

// Entry 2 of module_scores belongs to the third module, at x = 4, which shows the scores keep
// module order.
TEST(Localizer, FusesCandidatesInModuleOrder) {
    auto localizer = weighted(fakes(3, 0));
    auto pose = localizer.localize({});
    ASSERT_TRUE(pose);
    EXPECT_DOUBLE_EQ(pose->position.x, 2.0);  // mean of 0, 2, 4
    ASSERT_EQ(localizer.module_scores().size(), 3u);
    EXPECT_EQ(localizer.module_scores()[2].pose.position.x, 4.0);
    EXPECT_EQ(localizer.module_scores()[0].module_name, "FakeMatcher");
    EXPECT_EQ(localizer.module_scores()[0].module_kind, "fake");
    EXPECT_EQ(localizer.module_scores()[0].score, 0.5);
    // The next call starts with an empty score list.
    Localizer empty = weighted(fakes(0, 2));
    EXPECT_FALSE(empty.localize({}));
    EXPECT_TRUE(empty.module_scores().empty());
    EXPECT_EQ(localizer.reference(), (std::array<double, 3>{1.0, 2.0, 3.0}));
}

// With no modules, localize fails and logs the failure line plus five lines of causes, while
// load_maps has nothing to load and reports success.
TEST(Localizer, NoModulesLogsTheSixErrorLinesAndLoadsTrivially) {
    ScopedCapture capture;
    auto localizer = weighted({});
    EXPECT_FALSE(localizer.localize({}));
    EXPECT_EQ(localizer.quality(), LocalizationQuality::Unknown);
    EXPECT_TRUE(localizer.load_maps("some/dir"));
    EXPECT_THAT(
        messages_at(capture, "kestrin_core::core::localizer"),
        ElementsAre("Starting localization with 0 modules",
                    "Module evaluation complete: 0/0 modules produced candidates",
                    "No localization candidates found from 0 modules - localization "
                    "will fail",
                    "Possible causes:", "  - No sensor data provided",
                    "  - Maps not loaded for required modules", "  - Sensor data quality too low",
                    "  - Modules not enabled in configuration",
                    "Loading maps from directory: some/dir",
                    "All maps loaded successfully from: some/dir (0 modules)"));
    // The failure line and each cause line must be logged at Error level.
    for (const auto& r : capture.sink().records()) {
        if (r.message.rfind("No localization", 0) == 0 || r.message.rfind("  - ", 0) == 0) {
            EXPECT_EQ(r.level, Level::Error);
        }
    }
}

// All three modules are tried even though the first one fails, and each is given `maps/fake`, the
// directory joined with its kind. Of the five messages, those at indices 1 and 2 report the first
// two modules with their time in milliseconds to two decimals, and the last one counts 1 success
// and 2 failures.
TEST(Localizer, LoadMapsTriesEveryModuleAndCountsFailures) {
    std::vector<std::string> loaded;
    std::vector<std::unique_ptr<FingerprintModule>> modules;
    modules.push_back(std::make_unique<FakeModule>(std::nullopt, false, &loaded));
    modules.push_back(std::make_unique<FakeModule>(std::nullopt, true, &loaded));
    modules.push_back(std::make_unique<FakeModule>(std::nullopt, false, &loaded));
    auto localizer = weighted(std::move(modules));
    ScopedCapture capture;
    EXPECT_FALSE(localizer.load_maps("maps"));
    EXPECT_THAT(loaded, ElementsAre("maps/fake", "maps/fake", "maps/fake"));
    auto msgs = messages_at(capture, "kestrin_core::core::localizer");
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_THAT(msgs[1],
                ::testing::MatchesRegex(
                    "Failed to load fake map from: maps/fake \\(took [0-9]+\\.[0-9][0-9]ms\\)"));
    EXPECT_THAT(msgs[2],
                ::testing::StartsWith("Successfully loaded fake map from: maps/fake (took "));
    EXPECT_EQ(msgs[4], "Some maps failed to load from: maps (1 succeeded, 2 failed)");
}

// This builds a config with one flag per module, a fixed consensus setting, 250 particles and the
// reference point (10, 20, 0).
service::ServiceConfig config_with(fusion::FusionType type, bool v, bool r, bool m, bool b,
                                   bool s) {
    service::ServiceConfig c;
    c.fusion_type = type;
    c.enable_visual = v;
    c.enable_rf = r;
    c.enable_magnetic = m;
    c.enable_barometric = b;
    c.enable_sky = s;
    c.consensus = {20.0, 30.0, 5, 4};
    c.particle_count = 250;
    c.reference = {10.0, 20.0, 0.0};
    return c;
}

std::vector<std::string_view> module_names(const Localizer& l) {
    std::vector<std::string_view> names;
    for (const auto& m : l.modules()) {
        names.push_back(m->name());
    }
    return names;
}

// Whatever flags are set, the chosen modules keep the order visual, RF, magnetic, barometric, sky.
// A new localizer starts at Unknown quality.
TEST(LocalizerFromConfig, ModulesInFixedOrderByFlag) {
    Localizer all(config_with(fusion::FusionType::WeightedAverage, true, true, true, true, true));
    EXPECT_THAT(module_names(all), ElementsAre("VisualMatcher", "RFMatcher", "MagneticMatcher",
                                               "BarometricMatcher", "SkyMatcher"));
    Localizer some(
        config_with(fusion::FusionType::WeightedAverage, false, true, false, false, true));
    EXPECT_THAT(module_names(some), ElementsAre("RFMatcher", "SkyMatcher"));
    EXPECT_EQ(some.reference(), (std::array<double, 3>{10.0, 20.0, 0.0}));
    EXPECT_EQ(some.quality(), LocalizationQuality::Unknown);
}

// The weighted-average engine has neither a Kalman filter nor a particle filter. The EKF engine
// starts with the default covariance P. The particle-filter engine has 250 particles and no update
// before its first run.
TEST(LocalizerFromConfig, FusionEngineByMethod) {
    Localizer wa(config_with(fusion::FusionType::WeightedAverage, 0, 0, 0, 0, 0));
    EXPECT_EQ(wa.fusion().method(), fusion::FusionType::WeightedAverage);
    EXPECT_EQ(wa.fusion().consensus(), (types::ConsensusConfig{20.0, 30.0, 5, 4}));
    EXPECT_EQ(wa.fusion().ekf(), nullptr);
    EXPECT_EQ(wa.fusion().particle_filter(), nullptr);

    Localizer ekf(config_with(fusion::FusionType::EKF, 0, 0, 0, 0, 0));
    ASSERT_NE(ekf.fusion().ekf(), nullptr);
    EXPECT_EQ(ekf.fusion().ekf()->P, fusion::ekf::ExtendedKalmanFilter().P);
    EXPECT_EQ(ekf.fusion().consensus(), (types::ConsensusConfig{20.0, 30.0, 5, 4}));

    Localizer pf(config_with(fusion::FusionType::ParticleFilter, 0, 0, 0, 0, 0));
    ASSERT_NE(pf.fusion().particle_filter(), nullptr);
    EXPECT_EQ(pf.fusion().particle_filter()->particles().size(), 250u);
    // The particle count rebuilds the engine, so the consensus is the default one.
    EXPECT_EQ(pf.fusion().consensus(), types::ConsensusConfig{});
    EXPECT_FALSE(pf.fusion().last_update());
}

// A module whose candidate is `offset` from a shared position that the test moves between runs.
class FollowingModule final : public FingerprintModule {
  public:
    // The base is held by reference, so moving the test's position moves every candidate. The
    // position must outlive the module.
    FollowingModule(const types::Position& base, types::Position offset)
        : base_(base), offset_(offset) {}
    std::string_view name() const override { return "FollowingMatcher"; }
    std::string_view kind() const override { return "following"; }
    std::optional<std::pair<types::PoseWithCovariance, double>> score(
        const sensor_data::SensorBundle&) const override {
        return std::pair{module_pose(base_.x + offset_.x, base_.y + offset_.y, base_.z + offset_.z),
                         0.1};
    }

  private:
    const types::Position& base_;
    types::Position offset_;
};

// The base is far from the origin and the candidates sit at base, base + 6 in x and base + 6 in y.
// Their box is x from -120 to -114 and y from 80 to 86. Widened by 5 m, that gives the bounds
// checked below, and a filter that stayed at the origin would fall outside them.
TEST(Localizer, ParticleFilterRunFollowsItsCandidatesNotTheOrigin) {
    types::Position base{-120.0, 80.0, 0.0};
    std::vector<std::unique_ptr<FingerprintModule>> modules;
    for (const types::Position offset :
         {types::Position{0, 0, 0}, types::Position{6, 0, 0}, types::Position{0, 6, 0}}) {
        modules.push_back(std::make_unique<FollowingModule>(base, offset));
    }
    // The engine a particle-filter configuration builds: 250 particles at the origin.
    Localizer localizer(fusion::FusionEngine::with_particle_filter(250), std::move(modules), {});
    const auto first = localizer.localize({});
    ASSERT_TRUE(first);
    EXPECT_EQ(localizer.quality(), LocalizationQuality::High);
    // Within the candidates' box widened by the 5 m spread of the seeding.
    EXPECT_GT(first->position.x, -125.0);
    EXPECT_LT(first->position.x, -109.0);
    EXPECT_GT(first->position.y, 75.0);
    EXPECT_LT(first->position.y, 91.0);
    EXPECT_EQ(localizer.fusion().particle_filter()->num_particles(), 250u);

    // A second run 4 m further east moves the pose east.
    base.x += 4.0;
    const auto second = localizer.localize({});
    ASSERT_TRUE(second);
    EXPECT_GT(second->position.x, first->position.x);
    EXPECT_LT(second->position.x, -105.0);
}

// Setting a particle count replaces even an EKF engine, so its Kalman filter is gone afterwards.
TEST(Localizer, SetParticleCountTurnsAnyEngineIntoParticleFilter) {
    Localizer l(config_with(fusion::FusionType::EKF, 0, 0, 0, 0, 0));
    l.set_particle_count(7);
    EXPECT_EQ(l.fusion().method(), fusion::FusionType::ParticleFilter);
    EXPECT_EQ(l.fusion().ekf(), nullptr);
    ASSERT_NE(l.fusion().particle_filter(), nullptr);
    EXPECT_EQ(l.fusion().particle_filter()->num_particles(), 7u);
}

// Magnetic data is supplied, but only barometric and sky modules are enabled. Each logs one Warn
// line, with its time in milliseconds, saying it gave no candidate, and loading their maps still
// succeeds.
TEST(Localizer, BarometricAndSkyNeverYieldCandidates) {
    Localizer l(config_with(fusion::FusionType::WeightedAverage, false, false, false, true, true));
    ScopedCapture capture;
    EXPECT_TRUE(l.load_maps("anywhere"));
    sensor_data::SensorBundle bundle;
    bundle.magnetic = sensor_data::MagneticReading{1, 2, 3, {}};
    EXPECT_FALSE(l.localize(bundle));
    EXPECT_EQ(l.quality(), LocalizationQuality::Unknown);
    int warnings = 0;
    for (const auto& r : capture.sink().records()) {
        if (r.target == "kestrin_core::core::localizer" && r.level == Level::Warn) {
            EXPECT_THAT(r.message,
                        ::testing::MatchesRegex(
                            "Module '(BarometricMatcher|SkyMatcher)' \\((barometric|sky)\\) "
                            "failed to produce a candidate after [0-9]+\\.[0-9][0-9]ms"));
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 2);
}

// The RF module reads `rf/rf_map.json` under the given directory, and this map holds a single
// cell. The answer is that cell's position, and a single candidate gives Low quality.
TEST(Localizer, RfModuleOpensItsFileUnderTheKindDirectory) {
    testing::TempDir dir;
    testing::write_file(dir / "rf/rf_map.json",
                        R"([{"x": 4, "y": 5, "z": 6, "wifi": {"aa:bb": -50}}])");
    Localizer l(config_with(fusion::FusionType::WeightedAverage, false, true, false, false, false));
    EXPECT_TRUE(l.load_maps(dir.path().string()));
    const auto* rf = dynamic_cast<const fingerprints::rf::RFMatcher*>(l.modules()[0].get());
    ASSERT_NE(rf, nullptr);
    EXPECT_EQ(rf->cells().size(), 1u);
    sensor_data::SensorBundle bundle;
    bundle.rf = sensor_data::RfReading{{{"aa:bb", std::nullopt, -53.0, 2412, std::nullopt}}};
    auto pose = l.localize(bundle);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->position, (types::Position{4, 5, 6}));
    EXPECT_EQ(l.module_scores()[0].score, 3.0);
    EXPECT_EQ(l.quality(), LocalizationQuality::Low);
}

// The directory is empty, so loading fails for the visual, RF and magnetic modules. All three
// still take part in localize, as its opening log line counts them.
TEST(Localizer, MissingMapStillTakesPartWithEmptyMap) {
    testing::TempDir dir;
    Localizer l(config_with(fusion::FusionType::WeightedAverage, true, true, true, false, false));
    EXPECT_FALSE(l.load_maps(dir.path().string()));
    sensor_data::SensorBundle bundle;
    bundle.magnetic = sensor_data::MagneticReading{0, 0, 50, {}};
    ScopedCapture capture;
    EXPECT_FALSE(l.localize(bundle));
    EXPECT_THAT(messages_at(capture, "kestrin_core::core::localizer")[0],
                "Starting localization with 3 modules");
}

}  // namespace
}  // namespace kestrin_core::core::localizer
