/*
 * Builds test poses: pose_at fills a default-constructed PoseWithCovariance, and module_pose hands
 * it a fixed covariance.
 */
#include "support/poses.hpp"

#include <utility>

namespace kestrin_core::testing {

core::types::PoseWithCovariance pose_at(double x, double y, double z,
                                        std::vector<double> covariance) {
    core::types::PoseWithCovariance p;
    p.position = {x, y, z};
    p.covariance = std::move(covariance);
    return p;
}

core::types::PoseWithCovariance module_pose(double x, double y, double z) {
    // 36 entries fill the whole 6 x 6 matrix.
    return pose_at(x, y, z, std::vector<double>(36, 1.0));
}

}  // namespace kestrin_core::testing
