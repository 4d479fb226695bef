/*
 * Finds the home directory from HOME or the password database and builds the data and cache
 * directories from it, per platform. The Apple branch joins the three names with dots; elsewhere
 * only the application name is used, placed under the XDG locations when those variables hold
 * absolute paths.
 */
#include "core/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kestrin_core::core::user_dirs {

namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
    // An empty or relative HOME is ignored and the lookup falls through to the password entry.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return fs::path(home);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system defines no limit, so a fixed buffer size is used instead.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r can return 0 with found left null when there is no entry, so both conditions are
    // checked.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

namespace {

// An XDG variable counts only when it holds an absolute path.
fs::path xdg_or(const char* variable, const fs::path& fallback) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
        return fs::path(value);
    }
    return fallback;
}

}  // namespace

std::optional<ProjectDirs> project_dirs(std::string_view qualifier, std::string_view organisation,
                                        std::string_view application) {
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
#if defined(__APPLE__)
    std::string bundle =
        std::string(qualifier) + "." + std::string(organisation) + "." + std::string(application);
    return ProjectDirs{*home / "Library" / "Application Support" / bundle,
                       *home / "Library" / "Caches" / bundle};
#else
    (void)qualifier;
    (void)organisation;
    std::string name(application);
    // For example, with XDG_DATA_HOME unset and home /home/u, the data directory is
    // /home/u/.local/share/app for application "app".
    return ProjectDirs{xdg_or("XDG_DATA_HOME", *home / ".local" / "share") / name,
                       xdg_or("XDG_CACHE_HOME", *home / ".cache") / name};
#endif
}

}  // namespace kestrin_core::core::user_dirs
