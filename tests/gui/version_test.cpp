/*
 * Checks that the full version text is the version, a bullet and a commit id, the same on every
 * call, and that the window title puts the application name and a blank before it.
 */
#include "gui/version.hpp"

#include <gtest/gtest.h>

namespace kestrin_core::gui::version {
namespace {

TEST(VersionTest, FullVersionInfoIsVersionBulletCommit) {
    EXPECT_EQ(full_version_info(), "v0.1.0 • 2c825a4");
    EXPECT_EQ(full_version_info(), full_version_info());
}

TEST(VersionTest, WindowTitleIsAppNameBlankVersionText) {
    EXPECT_EQ(window_title(), "Tamberlyn v0.1.0 • 2c825a4");
}

}  // namespace
}  // namespace kestrin_core::gui::version
