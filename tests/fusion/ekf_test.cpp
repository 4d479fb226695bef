#include "fusion/ekf.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace kestrin_core::fusion::ekf {
namespace {

using core::types::PoseWithCovariance;
using namespace std::chrono_literals;

PoseWithCovariance pose_at(double x, double y, double z, std::vector<double> cov) {
    PoseWithCovariance p;
    p.position = {x, y, z};
    p.covariance = std::move(cov);
    return p;
}

std::vector<double> identity_cov() {
    std::vector<double> c(36, 0.0);
    for (int i = 0; i < 6; ++i) {
        c[static_cast<size_t>(7 * i)] = 1.0;
    }
    return c;
}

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
    EXPECT_NEAR(f.P(0, 1), 0.0, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Noise, EkfIdentityUpdate,
                         ::testing::Values(identity_cov(), std::vector<double>{},
                                           std::vector<double>(35, 7.0)));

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

TEST(ExtendedKalmanFilter, PredictUsesFractionalSeconds) {
    ExtendedKalmanFilter f;
    f.x << 0, 0, 0, 2, -4, 1;
    f.predict(250ms);
    EXPECT_DOUBLE_EQ(f.x(0), 0.5);
    EXPECT_DOUBLE_EQ(f.x(1), -1.0);
    EXPECT_DOUBLE_EQ(f.x(2), 0.25);
}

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

TEST(ExtendedKalmanFilter, AllOnesNoiseFromModulesStaysInvertible) {
    ExtendedKalmanFilter f;
    f.update(pose_at(4.0, -2.0, 1.0, std::vector<double>(36, 1.0)));
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(std::isfinite(f.x(i)));
    }
    EXPECT_GT(f.x(0), 3.0);
    EXPECT_LT(f.x(0), 4.0);
    EXPECT_TRUE(f.P.isApprox(f.P.transpose()));
}

TEST(ExtendedKalmanFilter, FromPoseTakesFullCovarianceOnly) {
    std::vector<double> cov(40, 0.0);
    for (size_t i = 0; i < 36; ++i) {
        cov[i] = static_cast<double>(i);
    }
    auto f = ExtendedKalmanFilter::from_pose(pose_at(1, 2, 3, cov));
    EXPECT_EQ(f.x(0), 1.0);
    EXPECT_EQ(f.x(2), 3.0);
    EXPECT_EQ(f.x(3), 0.0);
    EXPECT_EQ(f.P(1, 2), 8.0);  // row-major entry 6*1 + 2
    auto g = ExtendedKalmanFilter::from_pose(pose_at(1, 2, 3, std::vector<double>(20, 9.0)));
    EXPECT_EQ(g.P, ExtendedKalmanFilter().P);
}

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
    EXPECT_EQ(inverse_or_identity(m), Matrix6::Identity());
    EXPECT_EQ(inverse_or_identity(Matrix6::Zero()), Matrix6::Identity());
}

}  // namespace
}  // namespace kestrin_core::fusion::ekf
