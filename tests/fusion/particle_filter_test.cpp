/*
 * Tests the particle filter's seeding, weighting, resampling, random-walk prediction and estimate,
 * each run from a seeded Rng so the draws repeat. Particles are spread over the given poses in
 * order, with equal weights. Each update multiplies the weights by exp(-d² / 50) of the distance
 * to the measurement and normalises them, resampling when the effective size falls below half the
 * count. The estimate reports the mean position and per-axis variances. The parameterised suites
 * recompute expected weights from the particles' own start positions, because seeding adds random
 * offsets to the poses.
 */
#include "fusion/particle_filter.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/poses.hpp"

namespace kestrin_core::fusion::particle_filter {
namespace {

using core::types::PoseWithCovariance;
using namespace std::chrono_literals;
using testing::module_pose;

// True when a particle lies inside the seeding spread of a pose: within 5 on x and y and within 1
// on z.
bool near_pose(const Particle& p, const PoseWithCovariance& pose) {
    return std::abs(p.position.x - pose.position.x) <= 5.0 &&
           std::abs(p.position.y - pose.position.y) <= 5.0 &&
           std::abs(p.position.z - pose.position.z) <= 1.0;
}

// Without poses, every particle sits at the origin with orientation {1, 0, 0, 0} and weight 1/4;
// the resample threshold is half the count, 2.
TEST(ParticleFilter, WithoutPosesAllAtOrigin) {
    Rng rng(1);
    ParticleFilter f(4, {}, rng);
    ASSERT_EQ(f.particles().size(), 4u);
    for (const auto& p : f.particles()) {
        EXPECT_EQ(p.position, (core::types::Position{0, 0, 0}));
        EXPECT_EQ(p.orientation, (core::types::Quaternion{1, 0, 0, 0}));
        EXPECT_DOUBLE_EQ(p.weight, 0.25);
    }
    EXPECT_DOUBLE_EQ(f.resample_threshold(), 2.0);
    EXPECT_EQ(f.num_particles(), 4u);
}

// Ten particles over three poses give 10 / 3 = 3 per pose, so particles 0-2, 3-5 and 6-8 are
// seeded around poses 0, 1 and 2 in order, each copying its pose's orientation. The tenth, the
// remainder, may land near any pose; every weight is 1/10.
TEST(ParticleFilter, SharesParticlesAmongPosesInOrder) {
    Rng rng(7);
    std::vector<PoseWithCovariance> poses{module_pose(0, 0, 0), module_pose(100, 0, 0),
                                          module_pose(0, 100, 10)};
    poses[1].orientation = {0.0, 1.0, 0.0, 0.0};
    ParticleFilter f(10, poses, rng);
    const auto& ps = f.particles();
    ASSERT_EQ(ps.size(), 10u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_TRUE(near_pose(ps[i], poses[i / 3])) << i;
        EXPECT_DOUBLE_EQ(ps[i].weight, 0.1);
    }
    EXPECT_EQ(ps[3].orientation, poses[1].orientation);
    EXPECT_TRUE(near_pose(ps[9], poses[0]) || near_pose(ps[9], poses[1]) ||
                near_pose(ps[9], poses[2]));
}

// With two particles for three poses, each particle still gets weight 1/2; which poses they sit
// near is not checked.
TEST(ParticleFilter, FewerParticlesThanPoses) {
    Rng rng(3);
    std::vector<PoseWithCovariance> poses{module_pose(0, 0, 0), module_pose(50, 0, 0),
                                          module_pose(0, 50, 0)};
    ParticleFilter f(2, poses, rng);
    ASSERT_EQ(f.particles().size(), 2u);
    for (const auto& p : f.particles()) {
        EXPECT_DOUBLE_EQ(p.weight, 0.5);
    }
}

// Two generators with the same seed must give identical positions for all 20 particles.
TEST(ParticleFilter, SeededGeneratorReproducesTheSameParticles) {
    Rng a(42);
    Rng b(42);
    ParticleFilter f(20, {module_pose(1, 2, 3)}, a);
    ParticleFilter g(20, {module_pose(1, 2, 3)}, b);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(f.particles()[i].position, g.particles()[i].position);
    }
}

// All eight particles share one position, so each update scales them by the same factor and
// normalising restores 1/8. The effective size 1 / Σw² = 1 / (8 / 64) = 8 stays above the
// threshold 4, so nothing is resampled and the estimate keeps the origin with zero spread.
TEST(ParticleFilter, AllAtOnePointStaysThereWithoutResampling) {
    Rng rng(5);
    ParticleFilter f(8, {}, rng);
    for (double x : {3.0, -10.0, 25.0}) {
        f.update(module_pose(x, 1.0, 0.5), rng);
        for (const auto& p : f.particles()) {
            EXPECT_DOUBLE_EQ(p.weight, 0.125);
        }
        EXPECT_NEAR(f.effective_size(), 8.0, 1e-9);
    }
    auto e = f.estimate();
    EXPECT_EQ(e.position, (core::types::Position{0, 0, 0}));
    ASSERT_EQ(e.covariance.size(), 36u);
    for (double c : e.covariance) {
        EXPECT_EQ(c, 0.0);
    }
}

// About 190 m and beyond, exp(-d^2 / 50) times the particle weight underflows to zero for
// every particle: no normalisation, N_eff = 0, and systematic resampling copies the last one.
TEST(ParticleFilter, MeasurementFarFromEveryParticleCopiesTheLastParticle) {
    // At d = 200 the exponent is -40000 / 50 = -800, below the roughly -745 at which exp
    // underflows to zero, so every weight vanishes.
    Rng rng(11);
    ParticleFilter f(6, {module_pose(0, 0, 0)}, rng);
    const Particle last = f.particles().back();
    f.update(module_pose(200.0, 0.0, 0.0), rng);
    ASSERT_EQ(f.particles().size(), 6u);
    for (const auto& p : f.particles()) {
        EXPECT_EQ(p.position, last.position);
        EXPECT_DOUBLE_EQ(p.weight, 1.0 / 6.0);
    }
}

// Two groups of 100 around x = 0 and x = 30 start with a mean near 15. A measurement at 30 scales
// the far group by about exp(-900 / 50) = exp(-18), so the mean moves near 30 while the weights
// still sum to 1.
TEST(ParticleFilter, UpdateMovesEstimateTowardsMeasurement) {
    Rng rng(13);
    std::vector<PoseWithCovariance> poses{module_pose(0, 0, 0), module_pose(30, 0, 0)};
    ParticleFilter f(200, poses, rng);
    const double before = f.estimate().position.x;
    f.update(module_pose(30, 0, 0), rng);
    const auto after = f.estimate();
    EXPECT_NEAR(before, 15.0, 2.0);
    EXPECT_NEAR(after.position.x, 30.0, 3.0);
    double total = 0.0;
    for (const auto& p : f.particles()) {
        total += p.weight;
    }
    EXPECT_NEAR(total, 1.0, 1e-9);
}

TEST(ParticleFilter, PredictIsABoundedRandomWalk) {
    Rng rng(17);
    ParticleFilter f(50, {module_pose(5, 5, 5)}, rng);
    const auto before = f.particles();
    f.predict(0s, rng);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(f.particles()[i].position, before[i].position);
    }
    f.predict(2s, rng);
    bool moved = false;
    for (size_t i = 0; i < before.size(); ++i) {
        const auto& a = before[i].position;
        const auto& b = f.particles()[i].position;
        EXPECT_LE(std::abs(b.x - a.x), 0.2);
        EXPECT_LE(std::abs(b.y - a.y), 0.2);
        EXPECT_LE(std::abs(b.z - a.z), 0.02);
        EXPECT_EQ(f.particles()[i].weight, before[i].weight);
        moved = moved || !(a == b);
    }
    EXPECT_TRUE(moved);
}

// An empty filter has nothing to weigh or resample; its estimate falls back to the origin with
// zero covariance.
TEST(ParticleFilter, ZeroParticlesNeverResampleAndEstimateOrigin) {
    Rng rng(19);
    ParticleFilter f(0, {module_pose(4, 4, 4)}, rng);
    EXPECT_TRUE(f.particles().empty());
    f.update(module_pose(1000, 0, 0), rng);
    EXPECT_TRUE(f.particles().empty());
    auto e = f.estimate();
    EXPECT_EQ(e.position, (core::types::Position{0, 0, 0}));
    EXPECT_EQ(e.covariance[0], 0.0);
}

// With 1000 particles around one pose, the reported variances come near those of the seeding
// distributions, and off-diagonal entries such as index 1 are written as zero.
TEST(ParticleFilter, EstimateReportsPerAxisVariances) {
    Rng rng(23);
    ParticleFilter f(1000, {module_pose(0, 0, 0)}, rng);
    auto e = f.estimate();
    // Uniform on [-5, 5) has variance 100/12, on [-1, 1) 4/12.
    EXPECT_NEAR(e.covariance[0], 100.0 / 12.0, 1.0);
    EXPECT_NEAR(e.covariance[7], 100.0 / 12.0, 1.0);
    EXPECT_NEAR(e.covariance[14], 4.0 / 12.0, 0.05);
    EXPECT_EQ(e.covariance[1], 0.0);
}

// 10000 draws on [-0.1, 0.1) must never fall below the low end or reach the high end.
TEST(Uniform, StaysInsideHalfOpenInterval) {
    Rng rng(29);
    for (int i = 0; i < 10000; ++i) {
        const double v = uniform(rng, -0.1, 0.1);
        ASSERT_GE(v, -0.1);
        ASSERT_LT(v, 0.1);
    }
}

// Each update multiplies every weight by exp(-d^2 / 50), d the distance over all three axes to
// the measured position, and normalises; these cases keep the effective size above the
// threshold, so the particles stay where they are.
struct WeightCase {
    const char* name;
    uint64_t n;
    std::vector<core::types::Position> poses;
    std::vector<core::types::Position> measurements;
};

void PrintTo(const WeightCase& c, std::ostream* os) {
    *os << c.name;
}

class ParticleWeights : public ::testing::TestWithParam<WeightCase> {};

// Tracks the expected weights from 1/n through each measurement: multiply by exp(-d² / 50) taken
// against the start position, then divide by the sum. Positions must be unchanged, which proves
// nothing was resampled, and each weight must match to 1e-12 relative.
TEST_P(ParticleWeights, AreTheProductOfGaussianFactorsNormalised) {
    const WeightCase& c = GetParam();
    Rng rng(31);
    std::vector<PoseWithCovariance> poses;
    for (const auto& p : c.poses) {
        poses.push_back(module_pose(p.x, p.y, p.z));
    }
    ParticleFilter f(c.n, poses, rng);
    const std::vector<Particle> start = f.particles();
    std::vector<double> expected(start.size(), 1.0 / static_cast<double>(c.n));
    for (const auto& m : c.measurements) {
        f.update(module_pose(m.x, m.y, m.z), rng);
        double sum = 0.0;
        for (std::size_t i = 0; i < start.size(); ++i) {
            const auto& q = start[i].position;
            const double d2 =
                (q.x - m.x) * (q.x - m.x) + (q.y - m.y) * (q.y - m.y) + (q.z - m.z) * (q.z - m.z);
            expected[i] *= std::exp(-d2 / 50.0);
            sum += expected[i];
        }
        for (double& w : expected) {
            w /= sum;
        }
    }
    ASSERT_EQ(f.particles().size(), start.size());
    for (std::size_t i = 0; i < start.size(); ++i) {
        ASSERT_EQ(f.particles()[i].position, start[i].position) << "resampled at " << i;
        EXPECT_NEAR(f.particles()[i].weight, expected[i], 1e-12 * std::max(1.0, expected[i])) << i;
    }
}

// TwoParticles measures between poses at 0 and 3. HeightCounts puts both poses at the origin and
// measures 4 straight up, so z enters the distance. FactorsMultiplyOverUpdates applies two
// measurements, so the factors compound across calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParticleWeights,
    ::testing::Values(WeightCase{"TwoParticles", 2, {{0, 0, 0}, {3, 0, 0}}, {{1, 0, 0}}},
                      WeightCase{"HeightCounts", 2, {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 4}}},
                      WeightCase{"FactorsMultiplyOverUpdates",
                                 4,
                                 {{0, 0, 0}, {1, 1, 0}},
                                 {{1, 1, 0}, {-1, 2, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Resampling happens only when the threshold (n / 2) exceeds the effective size, and each
// target picks the first particle whose cumulative weight reaches it. The poses lie 1000 m
// apart, so every particle but the one near the measurement loses its whole weight.
struct ResampleCase {
    const char* name;
    uint64_t n;         // one pose per particle, at x = 0, 1000, 2000, ...
    double measured_x;  // m
    bool resampled;
    std::size_t copied;  // the particle every new one copies, when resampled
};

void PrintTo(const ResampleCase& c, std::ostream* os) {
    *os << c.name;
}

class Resampling : public ::testing::TestWithParam<ResampleCase> {};

// Without resampling, each particle keeps its place, with weight 1 on the one near the measurement
// and 0 elsewhere. With resampling, every particle copies that one and gets weight 1/n.
TEST_P(Resampling, StartsBelowTheThresholdAndCopiesTheFirstParticleReachingEachTarget) {
    const ResampleCase& c = GetParam();
    Rng rng(37);
    std::vector<PoseWithCovariance> poses;
    for (uint64_t i = 0; i < c.n; ++i) {
        poses.push_back(module_pose(1000.0 * static_cast<double>(i), 0, 0));
    }
    ParticleFilter f(c.n, poses, rng);
    const std::vector<Particle> start = f.particles();
    f.update(module_pose(c.measured_x, 0, 0), rng);
    ASSERT_EQ(f.particles().size(), c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
        const Particle& p = f.particles()[i];
        if (c.resampled) {
            EXPECT_EQ(p.position, start[c.copied].position) << i;
            EXPECT_DOUBLE_EQ(p.weight, 1.0 / static_cast<double>(c.n)) << i;
        } else {
            EXPECT_EQ(p.position, start[i].position) << i;
            EXPECT_EQ(p.weight, i == c.copied ? 1.0 : 0.0) << i;
        }
    }
}

// The particle within about 5 of the measurement keeps a positive factor, while those about 1000
// away underflow to 0. Normalising then leaves weight 1 on it and an effective size of 1, so
// resampling needs n / 2 > 1, that is, n of 3 or more.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resampling,
    ::testing::Values(
        // Weights (1, 0): effective size 1 equals the threshold 1, so nothing is resampled.
        ResampleCase{"EffectiveSizeEqualToTheThreshold", 2, 0.0, false, 0},
        // Weights (0, 1, 0): cumulative (0, 1, 1); every target picks particle 1, not the
        // later particle 2 with the same cumulative weight.
        ResampleCase{"MiddleParticleCarriesTheWeight", 3, 1000.0, true, 1},
        ResampleCase{"FirstParticleCarriesTheWeight", 4, 0.0, true, 0},
        ResampleCase{"LastParticleCarriesTheWeight", 3, 2000.0, true, 2},
        // Weights (0, 1, 0, 0, 0): later zero-weight particles are never chosen.
        ResampleCase{"TrailingZeroWeightsAreSkipped", 5, 1000.0, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrin_core::fusion::particle_filter
