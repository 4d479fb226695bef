/*
 * Resolves the application's directories from an explicit base directory, per-user project
 * directories or relative fallbacks, and creates directories on demand. base() prefers base_dir_
 * over the project data directory, so database_dir and maps_dir follow an explicit base, while
 * log_dir and cache_dir ignore it. Only create and ensure_dir can return an error; the path
 * getters always succeed.
 */
#include "core/storage.hpp"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace kestrin_core::core::storage {

namespace fs = std::filesystem;

std::string StorageError::display() const {
    switch (kind) {
        case Kind::ProjectDirsFailed: return "Failed to get project directories: " + text;
        case Kind::CreateDirFailed: return "Failed to create directory: " + text;
        case Kind::CanonicalizeFailed: return "Failed to canonicalize path: " + text;
        case Kind::InvalidPath: return "Invalid path: " + text;
    }
    return text;
}

StorageResult<StorageManager> StorageManager::create() {
    // project_dirs is empty when no home directory can be found.
    auto dirs = user_dirs::project_dirs("com", "vostrelle", "tamberlyn");
    if (!dirs) {
        return err(StorageError{StorageError::Kind::ProjectDirsFailed,
                                "Failed to initialize ProjectDirs"});
    }
    return from_parts(std::move(dirs), std::nullopt);
}

StorageManager StorageManager::default_manager() {
    auto created = create();
    if (created) {
        return std::move(created).value();
    }
    // This fallback has no project dirs, so log_dir gives the relative "logs" and cache_dir a path
    // under the temp directory.
    return from_parts(std::nullopt, fs::path("data"));
}

StorageManager StorageManager::from_parts(std::optional<user_dirs::ProjectDirs> project_dirs,
                                          std::optional<fs::path> base_dir) {
    StorageManager m;
    m.project_dirs_ = std::move(project_dirs);
    m.base_dir_ = std::move(base_dir);
    return m;
}

fs::path StorageManager::base() const {
    if (base_dir_) {
        return *base_dir_;
    }
    if (project_dirs_) {
        return project_dirs_->data_dir;
    }
    // Reached through from_parts with both parts empty: a path relative to the working directory.
    return fs::path("data");
}

StorageResult<fs::path> StorageManager::database_dir() const { return base() / "database"; }

StorageResult<fs::path> StorageManager::maps_dir() const {
    // An override replaces the maps path outright and is not joined to base, e.g. override
    // "/srv/m" gives "/srv/m" even when a base is set.
    if (maps_override_) {
        return *maps_override_;
    }
    return base() / "maps";
}

StorageResult<fs::path> StorageManager::log_dir() const {
    if (!project_dirs_) {
        return fs::path("logs");
    }
    // With project dirs and HOME set, the path is under HOME/Library/Logs on every platform;
    // data_dir/logs is used only when HOME is unset.
    if (const char* home = std::getenv("HOME"); home != nullptr) {
        return fs::path(home) / "Library" / "Logs" / "Tamberlyn";
    }
    return project_dirs_->data_dir / "logs";
}

StorageResult<fs::path> StorageManager::cache_dir() const {
    if (project_dirs_) {
        return project_dirs_->cache_dir;
    }
    std::error_code ec;
    // If the temp directory cannot be found, the error code is set and /tmp is used instead.
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) {
        tmp = "/tmp";
    }
    return tmp / "tamberlyn-cache";
}

StorageResult<void> StorageManager::ensure_dir(const fs::path& path) const {
    std::error_code ec;
    // create_directories reports no error when the directory already exists.
    fs::create_directories(path, ec);
    if (ec) {
        return err(StorageError{
            StorageError::Kind::CreateDirFailed,
            fmt::format("Failed to create directory {}: {}", path.string(), ec.message())});
    }
    return {};
}

}  // namespace kestrin_core::core::storage
