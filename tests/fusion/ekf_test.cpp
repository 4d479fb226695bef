/*
 * Checks the six-state extended Kalman filter against hand-worked numbers: its default prior, a
 * position update, a constant-velocity prediction over whole and fractional seconds, and the
 * fallbacks taken when a measurement's covariance list is unusable or the innovation covariance
 * cannot be inverted. The tests work through the filter's public x and P, update, predict,
 * from_pose and estimate, and through the free helpers matrix_from_covariance and
 * inverse_or_identity. Expected values are derived by hand in the comments. Each parameterised
 * suite prints its cases by name through PrintTo, so a failure names the case.
 */
#include "fusion/ekf.hpp"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>
#include <Eigen/LU>

#include "support/poses.hpp"

namespace kestrin_core::fusion::ekf {
namespace {

using core::types::PoseWithCovariance;
using testing::pose_at;
using namespace std::chrono_literals;

// Builds a row-major 6 x 6 identity as 36 values: entry (i, i) sits at index 6i + i = 7i, so
// indices 0, 7, 14, 21, 28 and 35 hold 1.0 and all others 0.
std::vector<double> identity_cov() {
    std::vector<double> c(36, 0.0);
    for (int i = 0; i < 6; ++i) {
        c[static_cast<size_t>(7 * i)] = 1.0;
    }
    return c;
}

// Pins the default prior, P = diag(100, 100, 10, 5, 5, 5), and the process noise, Q = diag(0.1,
// 0.1, 0.01, 0.5, 0.5, 0.5), with a zero state; the worked numbers in later tests start from these
// values.
TEST(ExtendedKalmanFilter, DefaultState) {
    ExtendedKalmanFilter f;
    EXPECT_TRUE(f.x.isZero());
    Vector6 p;
    p << 100, 100, 10, 5, 5, 5;
    Vector6 q;
    q << 0.1, 0.1, 0.01, 0.5, 0.5, 0.5;
    EXPECT_EQ(f.P, Matrix6(p.asDiagonal()));
    EXPECT_EQ(f.Q, Matrix6(q.asDiagonal()));
}

// A measurement with identity noise and one with too short a covariance (identity assumed)
// must give the same worked numbers from the default state.
class EkfIdentityUpdate : public ::testing::TestWithParam<std::vector<double>> {};

// From the default prior, an update at x = 10 with unit noise gives S = P + I = diag(101, ...) and
// gain 100/101 on the first axis. So x(0) = 10 * 100/101 = 1000/101 and P(0,0) = (1 - 100/101) *
// 100 = 100/101; the looser second bounds check the rounded values 9.901 and 0.990.
TEST_P(EkfIdentityUpdate, MatchesWorkedNumbers) {
    ExtendedKalmanFilter f;
    f.update(pose_at(10.0, 0.0, 0.0, GetParam()));
    EXPECT_NEAR(f.x(0), 1000.0 / 101.0, 1e-12);
    EXPECT_NEAR(f.x(0), 9.901, 5e-4);
    EXPECT_DOUBLE_EQ(f.x(1), 0.0);
    EXPECT_NEAR(f.P(0, 0), 100.0 / 101.0, 1e-12);
    EXPECT_NEAR(f.P(0, 0), 0.990, 5e-4);
    // (1 - K) P per diagonal entry with K = diag(100/101, 100/101, 10/11, 5/6, 5/6, 5/6).
    EXPECT_NEAR(f.P(1, 1), 100.0 / 101.0, 1e-12);
    EXPECT_NEAR(f.P(2, 2), 10.0 / 11.0, 1e-12);
    EXPECT_NEAR(f.P(3, 3), 5.0 / 6.0, 1e-12);
    // Prior and noise are both diagonal, so the update must create no cross terms.
    EXPECT_NEAR(f.P(0, 1), 0.0, 1e-15);
}

// All three noise lists must act as the identity: the identity itself, an empty list, and a
// 35-entry list one entry short of a full matrix.
INSTANTIATE_TEST_SUITE_P(Noise, EkfIdentityUpdate,
                         ::testing::Values(identity_cov(), std::vector<double>{},
                                           std::vector<double>(35, 7.0)));

// With velocity 1 along x, two seconds move x(0) by 2 and leave the velocity unchanged. The
// expected covariance follows F P F^T + Q, where position gains t times velocity: P(0,0) = 100 +
// 2² * 5 + 0.1 = 120.1, P(2,2) = 10 + 4 * 5 + 0.01, and the position-velocity term t * P(3,3) = 10
// appears on both sides of the diagonal.
TEST(ExtendedKalmanFilter, PredictTwoSecondsFromMovingState) {
    ExtendedKalmanFilter f;
    f.x << 0, 0, 0, 1, 0, 0;
    f.predict(2s);
    EXPECT_DOUBLE_EQ(f.x(0), 2.0);
    EXPECT_DOUBLE_EQ(f.x(3), 1.0);
    EXPECT_NEAR(f.P(0, 0), 120.1, 1e-12);
    EXPECT_NEAR(f.P(0, 3), 10.0, 1e-12);  // t * P(3,3)
    EXPECT_NEAR(f.P(3, 0), 10.0, 1e-12);
    EXPECT_NEAR(f.P(2, 2), 10.0 + 4 * 5.0 + 0.01, 1e-12);
}

// 250 ms must count as 0.25 s rather than be cut to whole seconds, so each position moves by a
// quarter of its velocity: (2, -4, 1) * 0.25 = (0.5, -1, 0.25).
TEST(ExtendedKalmanFilter, PredictUsesFractionalSeconds) {
    ExtendedKalmanFilter f;
    f.x << 0, 0, 0, 2, -4, 1;
    f.predict(250ms);
    EXPECT_DOUBLE_EQ(f.x(0), 0.5);
    EXPECT_DOUBLE_EQ(f.x(1), -1.0);
    EXPECT_DOUBLE_EQ(f.x(2), 0.25);
}

// With P zero, the gain P S^-1 is zero whatever S turns out to be, so neither the distant
// measurement nor the all-zero noise list may move x or P.
TEST(ExtendedKalmanFilter, SingularInnovationCovarianceLeavesStateUnchanged) {
    ExtendedKalmanFilter f;
    f.P.setZero();
    f.x << 1, 2, 3, 0, 0, 0;
    f.update(pose_at(50.0, 60.0, 70.0, std::vector<double>(36, 0.0)));
    EXPECT_DOUBLE_EQ(f.x(0), 1.0);
    EXPECT_DOUBLE_EQ(f.x(1), 2.0);
    EXPECT_DOUBLE_EQ(f.x(2), 3.0);
    EXPECT_TRUE(f.P.isZero());
}

// The modules' 36 entries of 1.0 are no usable noise matrix (rank one): the filter takes the
// identity for them, so repeated candidates keep the estimate among them.
TEST(ExtendedKalmanFilter, AllOnesNoiseIsTreatedAsMissing) {
    // Two filters start from the same prior and take the same measurement; they must end
    // bit-identical, which shows the rank-one list is replaced by the identity.
    ExtendedKalmanFilter ones;
    ExtendedKalmanFilter identity;
    ones.update(pose_at(10.0, 0.0, 0.0, std::vector<double>(36, 1.0)));
    identity.update(pose_at(10.0, 0.0, 0.0, identity_cov()));
    EXPECT_EQ(ones.x, identity.x);
    EXPECT_EQ(ones.P, identity.P);
}

// Three updates at the candidates, with no prediction between them. The estimate must stay inside
// their bounding box, x in [440, 500] and y in [335, 445], with a slack of 1 at two ends; height
// stays 0 because every candidate has z = 0.
TEST(ExtendedKalmanFilter, ModuleCandidatesKeepTheEstimateAmongThem) {
    ExtendedKalmanFilter f;
    for (const auto& [x, y] :
         {std::pair{470.0, 445.0}, std::pair{440.0, 445.0}, std::pair{500.0, 335.0}}) {
        f.update(pose_at(x, y, 0.0, std::vector<double>(36, 1.0)));
    }
    EXPECT_GT(f.x(0), 440.0 - 1.0);
    EXPECT_LT(f.x(0), 500.0);
    EXPECT_GT(f.x(1), 335.0);
    EXPECT_LT(f.x(1), 445.0 + 1.0);
    EXPECT_NEAR(f.x(2), 0.0, 1e-9);
}

// One covariance list for matrix_from_covariance, with whether it should be accepted; name labels
// the case in test output.
struct UsableCase {
    std::string name;
    std::vector<double> covariance;
    bool usable;
};

void PrintTo(const UsableCase& c, std::ostream* os) {
    *os << c.name;
}

class CovarianceUsable : public ::testing::TestWithParam<UsableCase> {};

// The output starts filled with -7, so the test can see that a rejected list leaves it untouched;
// for accepted lists only the return value is checked.
TEST_P(CovarianceUsable, OnlySymmetricPositiveDefiniteMatricesAreRead) {
    Matrix6 out = Matrix6::Constant(-7.0);
    EXPECT_EQ(matrix_from_covariance(GetParam().covariance, out), GetParam().usable);
    if (!GetParam().usable) {
        EXPECT_EQ(out, Matrix6::Constant(-7.0));
    }
}

// Returns a copy of c with entry i set to v; in row-major order, index 1 is (0, 1), 6 is (1, 0)
// and 7 is (1, 1).
std::vector<double> with(std::vector<double> c, size_t i, double v) {
    c[i] = v;
    return c;
}

// CorrelatedButDefinite sets both (0, 1) and (1, 0) to 0.5, giving eigenvalues 1.5 and 0.5 on that
// block, while Asymmetric sets only (0, 1). AllOnes has rank one and AllZero rank zero, so neither
// is positive definite; Short has 35 entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, CovarianceUsable,
    ::testing::Values(UsableCase{"Identity", identity_cov(), true},
                      UsableCase{"CorrelatedButDefinite",
                                 with(with(identity_cov(), 1, 0.5), 6, 0.5), true},
                      UsableCase{"AllOnes", std::vector<double>(36, 1.0), false},
                      UsableCase{"AllZero", std::vector<double>(36, 0.0), false},
                      UsableCase{"Asymmetric", with(identity_cov(), 1, 0.5), false},
                      UsableCase{"NegativeVariance", with(identity_cov(), 0, -1.0), false},
                      UsableCase{"NotFinite", with(identity_cov(), 7, NAN), false},
                      UsableCase{"Short", std::vector<double>(35, 1.0), false}),
    [](const auto& info) { return info.param.name; });

// A 40-entry list is longer than 36 but still read. Its leading values fill P row-major, with
// diagonal 1..6 and the symmetric pair (1, 2) = (2, 1) = 0.5, which stays positive definite.
// Position comes from the pose and velocity starts at 0. A 20-entry list and the all-ones list
// both fall back to the default P.
TEST(ExtendedKalmanFilter, FromPoseTakesAUsableFullCovarianceOnly) {
    std::vector<double> cov(40, 0.0);
    for (size_t i = 0; i < 6; ++i) {
        cov[7 * i] = static_cast<double>(i + 1);
    }
    cov[6 * 1 + 2] = 0.5;
    cov[6 * 2 + 1] = 0.5;
    auto f = ExtendedKalmanFilter::from_pose(pose_at(1, 2, 3, cov));
    EXPECT_EQ(f.x(0), 1.0);
    EXPECT_EQ(f.x(2), 3.0);
    EXPECT_EQ(f.x(3), 0.0);
    EXPECT_EQ(f.P(1, 2), 0.5);  // row-major entry 6*1 + 2
    EXPECT_EQ(f.P(5, 5), 6.0);
    auto g = ExtendedKalmanFilter::from_pose(pose_at(1, 2, 3, std::vector<double>(20, 9.0)));
    EXPECT_EQ(g.P, ExtendedKalmanFilter().P);
    auto h = ExtendedKalmanFilter::from_pose(pose_at(1, 2, 3, std::vector<double>(36, 1.0)));
    EXPECT_EQ(h.P, ExtendedKalmanFilter().P);
}

// The position is read from x(0..2), and P is written row-major: index 1 is P(0, 1) = 3, index 7
// is P(1, 1) = 100 and index 14 is P(2, 2) = 10. The velocities set to 1 leave the orientation at
// {1, 0, 0, 0}.
TEST(ExtendedKalmanFilter, EstimateWritesRowMajorCovariance) {
    ExtendedKalmanFilter f;
    f.x << 7, 8, 9, 1, 1, 1;
    f.P(0, 1) = 3.0;
    auto e = f.estimate();
    EXPECT_EQ(e.position, (core::types::Position{7, 8, 9}));
    EXPECT_EQ(e.orientation, (core::types::Quaternion{1, 0, 0, 0}));
    ASSERT_EQ(e.covariance.size(), 36u);
    EXPECT_EQ(e.covariance[0], 100.0);
    EXPECT_EQ(e.covariance[1], 3.0);
    EXPECT_EQ(e.covariance[7], 100.0);
    EXPECT_EQ(e.covariance[14], 10.0);
}

// m(0, 0) is 0, so elimination without a row exchange would divide by zero on its first step; the
// product with the inverse must still be the identity to 1e-12.
TEST(InverseOrIdentity, InvertsMatricesThatNeedPivoting) {
    Matrix6 m;
    m << 0, 2, 1, 0, 0, 3,  //
        4, 1, 0, 2, 0, 0,   //
        1, 0, 5, 0, 1, 0,   //
        0, 3, 0, 6, 0, 1,   //
        2, 0, 1, 0, 7, 0,   //
        0, 1, 0, 2, 0, 8;
    const Matrix6 inv = inverse_or_identity(m);
    EXPECT_TRUE((m * inv).isApprox(Matrix6::Identity(), 1e-12));
}

TEST(InverseOrIdentity, SingularGivesIdentity) {
    Matrix6 m = Matrix6::Ones();
    // Both the rank-one all-ones matrix and the zero matrix must yield exactly the identity
    // instead of an inverse.
    EXPECT_EQ(inverse_or_identity(m), Matrix6::Identity());
    EXPECT_EQ(inverse_or_identity(Matrix6::Zero()), Matrix6::Identity());
}

// An update whose innovation covariance S = P + R is singular takes the identity for S^-1, so
// the gain is P itself: x := x + P (z - x) and P := (I - P) P, symmetrised. (A usable noise
// matrix is positive definite, so S turns singular only through a P that is not.)
struct SingularCase {
    const char* name;
    Matrix6 P;
    std::vector<double> noise;  // the measurement's covariance list
};

void PrintTo(const SingularCase& c, std::ostream* os) {
    *os << c.name;
}

class SingularInnovation : public ::testing::TestWithParam<SingularCase> {};

// Recomputes the expected update by hand with K = P: x0 + P (z - x0) and the symmetrised (I - P)
// P, where z holds the pose's position and zero velocity.
TEST_P(SingularInnovation, GainIsTheStateCovariance) {
    const SingularCase& c = GetParam();
    ExtendedKalmanFilter f;
    f.P = c.P;
    f.x << 1, 2, 3, 0.5, -0.5, 0;
    const Vector6 x0 = f.x;
    f.update(pose_at(10.0, 20.0, 30.0, c.noise));
    Vector6 z;
    z << 10, 20, 30, 0, 0, 0;
    const Vector6 x_expected = x0 + c.P * (z - x0);
    const Matrix6 p_full = (Matrix6::Identity() - c.P) * c.P;
    const Matrix6 p_expected = (p_full + p_full.transpose()) / 2.0;
    EXPECT_TRUE(f.x.isApprox(x_expected, 1e-12)) << f.x.transpose();
    EXPECT_TRUE(f.P.isApprox(p_expected, 1e-12)) << f.P;
}

// Builds a diagonal Matrix6 from six values, used as a case's state covariance.
Matrix6 diagonal(double a, double b, double c, double d, double e, double g) {
    Vector6 v;
    v << a, b, c, d, e, g;
    return v.asDiagonal();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingularInnovation,
    ::testing::Values(
        // S = 0.
        SingularCase{"Zero", -Matrix6::Identity(), {}},
        // S = diag(0, 101, 11, 6, 6, 6): one zero pivot suffices; the other axes are not
        // inverted one by one either.
        SingularCase{"OneZeroPivot", diagonal(-1, 100, 10, 5, 5, 5), identity_cov()},
        // S = all ones (rank one): the zero pivot appears only after the first elimination.
        SingularCase{"RankOne", Matrix6::Ones() - Matrix6::Identity(), {}},
        // A usable noise matrix 2 I against P = -2 I.
        SingularCase{"UsableNoise", -2.0 * Matrix6::Identity(),
                     [] {
                         auto c = identity_cov();
                         for (std::size_t i = 0; i < 6; ++i) {
                             c[7 * i] = 2.0;
                         }
                         return c;
                     }()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrin_core::fusion::ekf
