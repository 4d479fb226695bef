/*
 * Formats the build-time version and commit into the version text and the window title.
 */
#include "gui/version.hpp"

#include <fmt/format.h>

namespace kestrin_core::gui::version {

std::string full_version_info() {
    return fmt::format("v{} • {}", kPackageVersion, kBuildCommit);
}

std::string window_title() {
    return fmt::format("{} {}", kAppName, full_version_info());
}

}  // namespace kestrin_core::gui::version
