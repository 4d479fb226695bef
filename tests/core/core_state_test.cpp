/*
 * Checks that a default-constructed CoreState starts with no Wi-Fi access points, selected maps
 * directory, pose, audio, GPS or IMU reading, a zeroed magnetic reading with a zero timestamp,
 * fixed particle, consensus, prefetch and fusion settings, and storage that resolves a maps
 * directory without an override.
 */
#include "core/core_state.hpp"

#include <gtest/gtest.h>

namespace kestrin_core::core::core_state {
namespace {

TEST(CoreState, Defaults) {
    CoreState s;
    EXPECT_TRUE(s.wifi_access_points.empty());
    EXPECT_FALSE(s.selected_maps_dir);
    EXPECT_FALSE(s.current_pose);
    EXPECT_FALSE(s.audio);
    EXPECT_FALSE(s.gps);
    EXPECT_FALSE(s.imu);
    ASSERT_TRUE(s.magnetic);
    EXPECT_EQ(s.magnetic->bx, 0.0);
    EXPECT_EQ(s.magnetic->by, 0.0);
    EXPECT_EQ(s.magnetic->bz, 0.0);
    EXPECT_EQ(s.magnetic->timestamp.time_since_epoch().count(), 0);
    EXPECT_EQ(s.particle_count, 100u);
    EXPECT_EQ(s.consensus, (types::ConsensusConfig{8.0, 10.0, 3, 2}));
    EXPECT_EQ(s.prefetch_config, (prefetch::PrefetchConfig{5.0, 30.0, 100.0, 10.0, 8}));
    EXPECT_EQ(s.fusion_type, fusion::FusionType::WeightedAverage);
    EXPECT_FALSE(s.storage.maps_override());
    EXPECT_TRUE(s.storage.maps_dir().ok());
}

}  // namespace
}  // namespace kestrin_core::core::core_state
