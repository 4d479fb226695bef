// The version text shown in the window title, the top bar, the About window and the start-up log.
#pragma once

#include <string>
#include <string_view>

namespace kestrin_core::gui::version {

// Filled in by the build (CMake project version and the short commit).
inline constexpr std::string_view kPackageVersion = TAMBERLYN_VERSION;
inline constexpr std::string_view kBuildCommit = TAMBERLYN_BUILD_COMMIT;
inline constexpr std::string_view kBuildDate = "2026-03-03";
inline constexpr std::string_view kAppName = "Tamberlyn";

// "v{} • {}" with the package version and the short build commit, e.g. "v0.1.0 • 2c825a4".
std::string full_version_info();
// "Tamberlyn {}" with full_version_info().
std::string window_title();

}  // namespace kestrin_core::gui::version
