// Per-user application directories from a (qualifier, organisation, application) triple.
// Linux: $XDG_DATA_HOME or ~/.local/share, $XDG_CACHE_HOME or ~/.cache, then the application
// name. macOS: ~/Library/Application Support/<q>.<o>.<a> and ~/Library/Caches/<q>.<o>.<a>.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrin_core::core::user_dirs {

struct ProjectDirs {
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
};

// Absent when no home directory can be found.
std::optional<ProjectDirs> project_dirs(std::string_view qualifier, std::string_view organisation,
                                        std::string_view application);

// The user's home directory: $HOME when it is an absolute path, else the password database.
std::optional<std::filesystem::path> home_dir();

}  // namespace kestrin_core::core::user_dirs
