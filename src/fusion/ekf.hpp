// Six-state constant-velocity Kalman filter over position and velocity (x, y, z, vx, vy, vz; m
// and m/s). Each candidate pose is a direct measurement of position and of zero velocity.
#pragma once

#include <chrono>

#include <Eigen/Core>

#include "core/types.hpp"

namespace kestrin_core::fusion::ekf {

using Matrix6 = Eigen::Matrix<double, 6, 6>;
using Vector6 = Eigen::Matrix<double, 6, 1>;

// Inverse by LU with partial pivoting (per column the row of largest magnitude becomes the
// pivot), then solving for the identity. Any exactly-zero pivot gives the identity instead.
Matrix6 inverse_or_identity(const Matrix6& m);

// The first 36 covariance entries as a row-major 6 x 6 matrix, when there are that many and
// they form a usable covariance (symmetric and positive definite). The modules' candidates carry
// 36 entries of 1.0: as measurement noise that rank-one matrix claims one combination of the
// state is known exactly, and a few updates then drive the estimate hundreds of metres away
// from every candidate; such a list is treated like a missing one.
bool matrix_from_covariance(const std::vector<double>& covariance, Matrix6& out);

class ExtendedKalmanFilter {
  public:
    // x = 0; P = diag(100, 100, 10, 5, 5, 5); Q = diag(0.1, 0.1, 0.01, 0.5, 0.5, 0.5).
    ExtendedKalmanFilter();
    // Position from the pose, zero velocity; P is the pose's covariance when it is usable.
    static ExtendedKalmanFilter from_pose(const core::types::PoseWithCovariance& pose);

    void predict(std::chrono::nanoseconds dt);
    void update(const core::types::PoseWithCovariance& measurement);
    // Position from x, identity orientation, P as 36 row-major entries.
    core::types::PoseWithCovariance estimate() const;

    Vector6 x;  // state
    Matrix6 P;  // state covariance
    Matrix6 Q;  // process noise per prediction
};

}  // namespace kestrin_core::fusion::ekf
