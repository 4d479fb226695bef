/*
 * Exercises the engine that turns a list of candidate poses into one fused pose, by a weighted
 * mean, an extended Kalman filter or a particle filter. The engine keeps the last fused pose, the
 * time of the last fusion read from an injectable clock, and the filter its method needs, which it
 * creates when absent. The tests replace the clock so that the elapsed time passed to prediction
 * is exact. The free weighted_mean is also tested alone, for how it turns position variances into
 * weights. A final test runs candidates with non-finite numbers through all three methods.
 */
#include "fusion/fusion.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fusion/ekf.hpp"
#include "fusion/particle_filter.hpp"
#include "support/poses.hpp"

namespace kestrin_core::fusion {
namespace {

using core::types::PoseWithCovariance;
using testing::module_pose;
using testing::pose_at;
using namespace std::chrono_literals;

TEST(FusionType, DisplayNames) {
    EXPECT_EQ(to_string(FusionType::WeightedAverage), "WeightedAverage");
    EXPECT_EQ(to_string(FusionType::EKF), "EKF");
    EXPECT_EQ(to_string(FusionType::ParticleFilter), "ParticleFilter");
}

// The mean of (0, 0, 0) and (2, 4, 6) is (1, 2, 3), so the two candidates weigh the same. The
// orientation is taken from the first candidate rather than averaged, the covariance comes back as
// 36 zeros, and the result is also kept as last_fused.
TEST(WeightedMean, PlainMeanOfModuleCandidates) {
    auto a = module_pose(0, 0, 0);
    a.orientation = {0.5, 0.5, 0.5, 0.5};
    auto b = module_pose(2, 4, 6);
    FusionEngine engine(FusionType::WeightedAverage, {});
    auto fused = engine.fuse({a, b});
    ASSERT_TRUE(fused);
    EXPECT_DOUBLE_EQ(fused->position.x, 1.0);
    EXPECT_DOUBLE_EQ(fused->position.y, 2.0);
    EXPECT_DOUBLE_EQ(fused->position.z, 3.0);
    EXPECT_EQ(fused->orientation, a.orientation);
    EXPECT_EQ(fused->covariance, std::vector<double>(36, 0.0));
    EXPECT_EQ(engine.last_fused(), fused);
}

// A covariance list for a candidate at x = 0, and the fused x it should give beside a partner at x
// = 11 whose empty list weighs 1.0; so fused x = 11 / (w + 1).
struct WeightCase {
    std::vector<double> covariance;
    double expected_x;  // fused with a weight-1.0 partner at x = 11
};

class WeightedMeanWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(WeightedMeanWeights, WeightFromPositionVariances) {
    const auto& c = GetParam();
    auto fused = weighted_mean({pose_at(0, 0, 0, c.covariance), pose_at(11, 0, 0, {})});
    ASSERT_TRUE(fused);
    EXPECT_NEAR(fused->position.x, c.expected_x, 1e-12);
}

// Puts the x, y and z variances at their row-major diagonal indices 0, 7 and 14, with zeros
// elsewhere.
std::vector<double> variances(double a, double b, double c) {
    std::vector<double> cov(36, 0.0);
    cov[0] = a;
    cov[7] = b;
    cov[14] = c;
    return cov;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedMeanWeights,
    ::testing::Values(WeightCase{variances(4, 4, 2), 11.0 / 1.1},     // weight 1/10
                      WeightCase{variances(0, 0, 0), 5.5},            // sum 0: weight 1
                      WeightCase{variances(-1, -1, 1), 5.5},          // negative sum: weight 1
                      WeightCase{std::vector<double>(14, 2.0), 5.5},  // too short: weight 1
                      WeightCase{std::vector<double>(15, 1.0), 11.0 / (4.0 / 3.0)}));

TEST(WeightedMean, TinyWeightsStillDivide) {
    // Variances of 1e300 give a weight near 3.3e-301, still a positive normal double, so dividing
    // by the weight sum stays finite at about 3.
    auto fused = weighted_mean({pose_at(3, 3, 3, variances(1e300, 1e300, 1e300))});
    ASSERT_TRUE(fused);
    EXPECT_TRUE(std::isfinite(fused->position.x));
}

// An empty list returns no pose and clears last_fused, but last_update keeps the time of the
// earlier successful fusion.
TEST(FusionEngine, EmptyListClearsLastFusedOnly) {
    FusionEngine engine(FusionType::WeightedAverage, {});
    auto t0 = std::chrono::system_clock::time_point(1000s);
    engine.set_clock([&] { return t0; });
    ASSERT_TRUE(engine.fuse({module_pose(1, 1, 1)}));
    ASSERT_TRUE(engine.last_fused());
    EXPECT_FALSE(engine.fuse({}));
    EXPECT_FALSE(engine.last_fused());
    EXPECT_EQ(engine.last_update(), t0);
}

// Two identical candidates at (5, 6, 7) must yield an x near 5, a filter held by the engine, and
// an estimate with a full 36-entry covariance.
TEST(FusionEngine, EkfEngineCreatesFilterFromFirstCandidate) {
    FusionEngine engine(FusionType::EKF, {});
    auto fused = engine.fuse({module_pose(5, 6, 7), module_pose(5, 6, 7)});
    ASSERT_TRUE(fused);
    ASSERT_TRUE(engine.ekf());
    EXPECT_NEAR(fused->position.x, 5.0, 1e-9);
    EXPECT_EQ(fused->covariance.size(), 36u);
}

// The first fusion has no earlier time, so the filter is only updated; the second predicts over
// the 500 ms the fake clock advanced, then updates. The reference filter repeats exactly that
// sequence and must match bit for bit in position and covariance.
TEST(FusionEngine, SecondEkfFusionPredictsWithElapsedWallTime) {
    FusionEngine engine(FusionType::EKF, {});
    engine.set_ekf(ekf::ExtendedKalmanFilter());
    auto now = std::chrono::system_clock::time_point(5000s);
    engine.set_clock([&] { return now; });
    const std::vector<PoseWithCovariance> first{module_pose(10, 0, 0)};
    const std::vector<PoseWithCovariance> second{module_pose(12, 1, 0)};
    ASSERT_TRUE(engine.fuse(first));
    now += 500ms;
    auto fused = engine.fuse(second);
    ASSERT_TRUE(fused);

    ekf::ExtendedKalmanFilter expected;
    expected.update(first[0]);
    expected.predict(500ms);
    expected.update(second[0]);
    EXPECT_EQ(fused->position, expected.estimate().position);
    EXPECT_EQ(fused->covariance, expected.estimate().covariance);
}

// Moving the clock back 3 s gives a negative elapsed time, and prediction is skipped: the
// covariance equals that of two plain updates, yet last_update still takes the earlier time.
TEST(FusionEngine, ClockGoingBackwardsSkipsPrediction) {
    FusionEngine engine(FusionType::EKF, {});
    engine.set_ekf(ekf::ExtendedKalmanFilter());
    auto now = std::chrono::system_clock::time_point(5000s);
    engine.set_clock([&] { return now; });
    ASSERT_TRUE(engine.fuse({module_pose(10, 0, 0)}));
    now -= 3s;
    auto fused = engine.fuse({module_pose(10, 0, 0)});

    ekf::ExtendedKalmanFilter expected;
    expected.update(module_pose(10, 0, 0));
    expected.update(module_pose(10, 0, 0));
    EXPECT_EQ(fused->covariance, expected.estimate().covariance);
    EXPECT_EQ(engine.last_update(), now);
}

// The localizer's engine starts with every particle at the origin; the first fusion spreads
// them around its candidates (keeping the count), later fusions update that filter.
TEST(FusionEngine, ParticleEngineFromLocalizerStartsAtItsFirstCandidates) {
    // with_particle_filter gives a 50-particle filter at the origin that holds no evidence yet,
    // together with the default consensus config.
    auto engine = FusionEngine::with_particle_filter(50);
    EXPECT_EQ(engine.method(), FusionType::ParticleFilter);
    EXPECT_EQ(engine.consensus(), core::types::ConsensusConfig{});
    ASSERT_TRUE(engine.particle_filter());
    EXPECT_EQ(engine.particle_filter()->particles().size(), 50u);
    EXPECT_FALSE(engine.particle_filter()->holds_evidence());
    const auto now = std::chrono::system_clock::now();
    engine.set_clock([&] { return now; });  // no prediction between the two fusions

    // The candidates span x 300..304 and y 400..404. Seeding within 5 of each puts the mean inside
    // 295..309 and 395..409, which a filter still at the origin could not reach.
    auto first =
        engine.fuse({module_pose(300, 400, 0), module_pose(304, 400, 0), module_pose(300, 404, 0)});
    ASSERT_TRUE(first);
    // Seeded within 5 m (the spread of the seeding) of the candidates, far from the origin.
    EXPECT_GT(first->position.x, 295.0);
    EXPECT_LT(first->position.x, 309.0);
    EXPECT_GT(first->position.y, 395.0);
    EXPECT_LT(first->position.y, 409.0);
    ASSERT_TRUE(engine.particle_filter()->holds_evidence());
    EXPECT_EQ(engine.particle_filter()->num_particles(), 50u);

    // The same filter follows candidates that moved a few metres north-east.
    auto second =
        engine.fuse({module_pose(303, 403, 0), module_pose(307, 403, 0), module_pose(303, 407, 0)});
    ASSERT_TRUE(second);
    // The mean must move north-east with the candidates while the particle count stays at 50.
    EXPECT_GT(second->position.x, first->position.x);
    EXPECT_GT(second->position.y, first->position.y);
    EXPECT_EQ(engine.particle_filter()->particles().size(), 50u);
}

TEST(FusionEngine, ParticleEngineWithoutFilterSpreadsHundredAroundCandidates) {
    // Built without a filter, the particle method creates one with 100 particles on the first
    // fusion; the mean lies within the seeding spread of 5 around (40, -20).
    FusionEngine engine(FusionType::ParticleFilter, {});
    auto fused = engine.fuse({module_pose(40, -20, 2)});
    ASSERT_TRUE(fused);
    ASSERT_TRUE(engine.particle_filter());
    EXPECT_EQ(engine.particle_filter()->num_particles(), 100u);
    EXPECT_NEAR(fused->position.x, 40.0, 5.0);
    EXPECT_NEAR(fused->position.y, -20.0, 5.0);
}

// The engine keeps the consensus config and method as given, and has neither a filter nor a last
// update before any fusion.
TEST(FusionEngine, KeepsConsensusAndMethod) {
    core::types::ConsensusConfig c{1.0, 2.0, 7, 5};
    FusionEngine engine(FusionType::EKF, c);
    EXPECT_EQ(engine.consensus(), c);
    EXPECT_EQ(engine.method(), FusionType::EKF);
    EXPECT_FALSE(engine.ekf());
    EXPECT_FALSE(engine.last_update());
}

// A candidate with a NaN or infinite number would turn the filters' state and the mean into NaN:
// it takes no part, so the result is the one of the finite candidates alone; with none left the
// call is an empty one; a mean that overflows gives no pose.
TEST(FusionEngine, NonFiniteCandidatesTakeNoPart) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const PoseWithCovariance good = module_pose(4, -2, 1);
    PoseWithCovariance nan_position = module_pose(std::nan(""), 0, 0);
    PoseWithCovariance infinite_position = module_pose(0, kInf, 0);
    PoseWithCovariance infinite_variance = module_pose(1, 1, 1);
    infinite_variance.covariance[7] = kInf;
    PoseWithCovariance nan_orientation = module_pose(2, 2, 2);
    nan_orientation.orientation.x = std::nan("");
    const std::vector<PoseWithCovariance> bad = {nan_position, infinite_position, infinite_variance,
                                                 nan_orientation};
    std::vector<PoseWithCovariance> mixed = bad;
    // The single finite candidate goes in at index 2, between bad ones, so skipping must work
    // wherever the bad entries sit.
    mixed.insert(mixed.begin() + 2, good);

    for (FusionType method :
         {FusionType::WeightedAverage, FusionType::EKF, FusionType::ParticleFilter}) {
        SCOPED_TRACE(std::string(to_string(method)));
        FusionEngine engine(method, {});
        const auto t0 = std::chrono::system_clock::time_point(1000s);
        engine.set_clock([&] { return t0; });
        auto fused = engine.fuse(mixed);
        ASSERT_TRUE(fused);
        EXPECT_TRUE(core::types::is_finite(*fused));
        // The particle result is random, so it is checked against the seeding spread. The mean and
        // EKF results must equal those of a fresh engine given only the finite candidate at the
        // same clock time.
        if (method == FusionType::ParticleFilter) {
            // 100 particles drawn around the one finite candidate.
            EXPECT_NEAR(fused->position.x, 4.0, 5.0);
            EXPECT_NEAR(fused->position.y, -2.0, 5.0);
            EXPECT_NEAR(fused->position.z, 1.0, 1.0);
        } else {
            FusionEngine alone(method, {});
            alone.set_clock([&] { return t0; });
            EXPECT_EQ(fused, alone.fuse({good}));
        }

        // Nothing finite: as an empty list, the last update kept.
        EXPECT_FALSE(engine.fuse(bad));
        EXPECT_FALSE(engine.last_fused());
        EXPECT_EQ(engine.last_update(), t0);
    }

    // Finite candidates (weight 1.0 each) whose weighted sum overflows.
    FusionEngine mean(FusionType::WeightedAverage, {});
    // Each candidate weighs 1, so the sum 1.5e308 + 1.5e308 = 3e308 exceeds the largest double
    // (about 1.8e308) and becomes infinite; the engine then returns no pose and leaves last_fused
    // empty.
    EXPECT_FALSE(mean.fuse({pose_at(1.5e308, 0, 0), pose_at(1.5e308, 0, 0)}));
    EXPECT_FALSE(mean.last_fused());
}

}  // namespace
}  // namespace kestrin_core::fusion
