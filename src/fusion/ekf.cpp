#include "fusion/ekf.hpp"

#include <Eigen/Cholesky>

#include <array>
#include <cmath>
#include <utility>

namespace kestrin_core::fusion::ekf {

Matrix6 inverse_or_identity(const Matrix6& m) {
    // 1. Factorise P A = L U in place (Doolittle, partial pivoting by largest magnitude).
    Matrix6 lu = m;
    std::array<int, 6> perm{0, 1, 2, 3, 4, 5};
    for (int col = 0; col < 6; ++col) {
        int pivot_row = col;
        double best = std::abs(lu(col, col));
        for (int r = col + 1; r < 6; ++r) {
            if (std::abs(lu(r, col)) > best) {
                best = std::abs(lu(r, col));
                pivot_row = r;
            }
        }
        // 2. A zero pivot is a zero diagonal element of U: the matrix counts as singular.
        if (lu(pivot_row, col) == 0.0) {
            return Matrix6::Identity();
        }
        if (pivot_row != col) {
            lu.row(col).swap(lu.row(pivot_row));
            std::swap(perm[col], perm[pivot_row]);
        }
        for (int r = col + 1; r < 6; ++r) {
            const double factor = lu(r, col) / lu(col, col);
            lu(r, col) = factor;
            for (int c = col + 1; c < 6; ++c) {
                lu(r, c) -= factor * lu(col, c);
            }
        }
    }
    // 3. Solve L U X = P I column by column: forward substitution, then back substitution.
    Matrix6 inv;
    for (int k = 0; k < 6; ++k) {
        Vector6 y;
        for (int r = 0; r < 6; ++r) {
            double v = perm[r] == k ? 1.0 : 0.0;
            for (int c = 0; c < r; ++c) {
                v -= lu(r, c) * y(c);
            }
            y(r) = v;
        }
        for (int r = 5; r >= 0; --r) {
            double v = y(r);
            for (int c = r + 1; c < 6; ++c) {
                v -= lu(r, c) * inv(c, k);
            }
            inv(r, k) = v / lu(r, r);
        }
    }
    return inv;
}

bool matrix_from_covariance(const std::vector<double>& covariance, Matrix6& out) {
    if (covariance.size() < 36) {
        return false;
    }
    Matrix6 m;
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) {
            m(r, c) = covariance[static_cast<size_t>(6 * r + c)];
        }
    }
    if (!m.allFinite() || m != m.transpose()) {
        return false;
    }
    // Positive definite: the Cholesky factorisation exists with a clearly positive diagonal.
    Eigen::LLT<Matrix6> llt(m);
    if (llt.info() != Eigen::Success) {
        return false;
    }
    const auto diag = Eigen::Matrix<double, 6, 1>(llt.matrixL().toDenseMatrix().diagonal());
    if (diag.minCoeff() <= 1e-9 * diag.maxCoeff()) {
        return false;
    }
    out = m;
    return true;
}

ExtendedKalmanFilter::ExtendedKalmanFilter() : x(Vector6::Zero()), P(), Q() {
    Vector6 p_diag;
    p_diag << 100.0, 100.0, 10.0, 5.0, 5.0, 5.0;
    Vector6 q_diag;
    q_diag << 0.1, 0.1, 0.01, 0.5, 0.5, 0.5;
    P = p_diag.asDiagonal();
    Q = q_diag.asDiagonal();
}

ExtendedKalmanFilter ExtendedKalmanFilter::from_pose(const core::types::PoseWithCovariance& pose) {
    ExtendedKalmanFilter f;
    f.x << pose.position.x, pose.position.y, pose.position.z, 0.0, 0.0, 0.0;
    matrix_from_covariance(pose.covariance, f.P);
    return f;
}

void ExtendedKalmanFilter::predict(std::chrono::nanoseconds dt) {
    // 1. Step in seconds.
    const double t = static_cast<double>(dt.count()) / 1e9;
    // 2. Constant-velocity transition.
    Matrix6 F = Matrix6::Identity();
    F(0, 3) = t;
    F(1, 4) = t;
    F(2, 5) = t;
    // 3.-4. Propagate state and covariance.
    x = F * x;
    P = F * P * F.transpose() + Q;
    // 5. Keep P symmetric against rounding.
    P = ((P + P.transpose()) / 2.0).eval();
}

void ExtendedKalmanFilter::update(const core::types::PoseWithCovariance& measurement) {
    // 1. Position observed, velocity observed as zero.
    Vector6 z;
    z << measurement.position.x, measurement.position.y, measurement.position.z, 0.0, 0.0, 0.0;
    // 2. Measurement noise from the candidate's covariance when usable, else the identity.
    Matrix6 R = Matrix6::Identity();
    matrix_from_covariance(measurement.covariance, R);
    // 3. Direct observation of the whole state.
    const Matrix6 H = Matrix6::Identity();
    // 4. Innovation and its covariance.
    const Vector6 y = z - H * x;
    const Matrix6 S = H * P * H.transpose() + R;
    // 5. S^-1 (identity when S is singular).
    const Matrix6 S_inv = inverse_or_identity(S);
    // 6. Gain.
    const Matrix6 K = P * H.transpose() * S_inv;
    // 7.-8. Correct state and covariance.
    x = x + K * y;
    P = (Matrix6::Identity() - K * H) * P;
    // 9. Keep P symmetric.
    P = ((P + P.transpose()) / 2.0).eval();
}

core::types::PoseWithCovariance ExtendedKalmanFilter::estimate() const {
    core::types::PoseWithCovariance pose;
    pose.position = {x(0), x(1), x(2)};
    pose.orientation = {1.0, 0.0, 0.0, 0.0};
    pose.covariance.resize(36);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) {
            pose.covariance[static_cast<size_t>(6 * r + c)] = P(r, c);
        }
    }
    return pose;
}

}  // namespace kestrin_core::fusion::ekf
