// The application's directories (database, maps, cache, logs) and their creation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/user_dirs.hpp"

namespace kestrin_core::core::storage {

struct StorageError {
    enum class Kind { ProjectDirsFailed, CreateDirFailed, CanonicalizeFailed, InvalidPath };
    Kind kind;
    std::string text;

    // "Failed to get project directories: {}", "Failed to create directory: {}", ...
    std::string display() const;
    bool operator==(const StorageError&) const = default;
};

template <class T>
using StorageResult = Result<T, StorageError>;

class StorageManager {
public:
    // From the per-user directories of ("com", "vostrelle", "tamberlyn"); ProjectDirsFailed
    // holding "Failed to initialize ProjectDirs" when there are none.
    static StorageResult<StorageManager> create();
    // Never fails: like create(), or without per-user directories and with base "data".
    static StorageManager default_manager();
    // For tests and callers that resolve the per-user directories themselves.
    static StorageManager from_parts(std::optional<user_dirs::ProjectDirs> project_dirs,
                                     std::optional<std::filesystem::path> base_dir);

    StorageResult<std::filesystem::path> database_dir() const;
    StorageResult<std::filesystem::path> maps_dir() const;
    StorageResult<std::filesystem::path> log_dir() const;
    StorageResult<std::filesystem::path> cache_dir() const;
    // Creates the directory with all missing parents; an existing directory is success.
    StorageResult<void> ensure_dir(const std::filesystem::path& path) const;

    const std::optional<user_dirs::ProjectDirs>& project_dirs() const { return project_dirs_; }
    const std::optional<std::filesystem::path>& maps_override() const { return maps_override_; }
    const std::optional<std::filesystem::path>& base_dir() const { return base_dir_; }
    void set_maps_override(std::optional<std::filesystem::path> path) {
        maps_override_ = std::move(path);
    }

private:
    std::filesystem::path base() const;

    std::optional<user_dirs::ProjectDirs> project_dirs_;
    std::optional<std::filesystem::path> maps_override_;
    std::optional<std::filesystem::path> base_dir_;
};

}  // namespace kestrin_core::core::storage
