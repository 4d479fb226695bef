// Poses for tests that feed the fusion and logging code.
#pragma once

#include <vector>

#include "core/types.hpp"

namespace kestrin_core::testing {

// A pose at (x, y, z) (m) with the identity orientation and the given covariance (row-major
// 6 x 6 over x, y, z, vx, vy, vz, or empty).
core::types::PoseWithCovariance pose_at(double x, double y, double z,
                                        std::vector<double> covariance = {});
// A fingerprint module's answer at (x, y, z) (m): every covariance entry 1.
core::types::PoseWithCovariance module_pose(double x, double y, double z);

}  // namespace kestrin_core::testing
