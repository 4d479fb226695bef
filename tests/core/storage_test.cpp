/*
 * Tests how StorageManager derives its database, maps, log and cache directories from optional
 * per-user project directories and an optional data root, and how environment variables and a maps
 * override change the result. from_parts builds a manager straight from those parts, while create
 * reads the environment itself. ScopedEnv sets or unsets a variable for the rest of a test body,
 * and TempDir gives a fresh directory. The last two tests cover ensure_dir and the display texts
 * of StorageError.
 */
#include "core/storage.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using kestrin_core::core::storage::StorageError;
using kestrin_core::core::storage::StorageManager;
using kestrin_core::core::user_dirs::ProjectDirs;
using kestrin_core::testing::ScopedEnv;
using kestrin_core::testing::TempDir;
namespace fs = std::filesystem;

TEST(StorageManager, WithoutPerUserDirectories) {
    // With no project directories and the relative root "data", database and maps go under that
    // root, logs go to a relative "logs", and the cache falls back to the system temp directory.
    auto m = StorageManager::from_parts(std::nullopt, fs::path("data"));
    EXPECT_EQ(m.database_dir().value(), fs::path("data/database"));
    EXPECT_EQ(m.maps_dir().value(), fs::path("data/maps"));
    EXPECT_EQ(m.log_dir().value(), fs::path("logs"));
    EXPECT_EQ(m.cache_dir().value(), fs::temp_directory_path() / "tamberlyn-cache");
}

TEST(StorageManager, WithPerUserDirectories) {
    // HOME is set because the expected log directory is built from HOME, not from the project
    // directories.
    ScopedEnv home("HOME", "/home/u");
    auto m = StorageManager::from_parts(ProjectDirs{"/d/tamberlyn", "/c/tamberlyn"}, std::nullopt);
    EXPECT_EQ(m.database_dir().value(), fs::path("/d/tamberlyn/database"));
    EXPECT_EQ(m.maps_dir().value(), fs::path("/d/tamberlyn/maps"));
    EXPECT_EQ(m.log_dir().value(), fs::path("/home/u/Library/Logs/Tamberlyn"));
    EXPECT_EQ(m.cache_dir().value(), fs::path("/c/tamberlyn"));
}

TEST(StorageManager, HomeUnsetPutsLogsUnderDataDirectory) {
    // Passing nullptr unsets HOME, so logs fall back to a "logs" folder under the project data
    // directory.
    ScopedEnv home("HOME", nullptr);
    auto m = StorageManager::from_parts(ProjectDirs{"/d/t", "/c/t"}, std::nullopt);
    EXPECT_EQ(m.log_dir().value(), fs::path("/d/t/logs"));
}

TEST(StorageManager, MapsOverrideLeavesOtherDirectories) {
    auto m = StorageManager::from_parts(ProjectDirs{"/d/t", "/c/t"}, std::nullopt);
    m.set_maps_override(fs::path("/tmp/m"));
    EXPECT_EQ(m.maps_dir().value(), fs::path("/tmp/m"));
    EXPECT_EQ(m.database_dir().value(), fs::path("/d/t/database"));
    // Clearing the override with nullopt puts maps back under the data directory.
    m.set_maps_override(std::nullopt);
    EXPECT_EQ(m.maps_dir().value(), fs::path("/d/t/maps"));
}

TEST(StorageManager, ResolvesXdgDirectoriesOnLinux) {
    TempDir tmp;
    ScopedEnv home("HOME", tmp.path().c_str());
    // With XDG_DATA_HOME unset, data falls back to HOME/.local/share; the absolute XDG_CACHE_HOME
    // is used with the project folder appended.
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "xc").c_str());
    auto m = StorageManager::create();
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->database_dir().value(), tmp.path() / ".local/share/tamberlyn/database");
    EXPECT_EQ(m->cache_dir().value(), tmp.path() / "xc/tamberlyn");
    // A relative XDG value does not count.
    ScopedEnv rel("XDG_CACHE_HOME", "relative");
    // The relative value is ignored, so the cache falls back to HOME/.cache.
    EXPECT_EQ(StorageManager::create()->cache_dir().value(), tmp.path() / ".cache/tamberlyn");
}

TEST(StorageManager, EnsureDirCreatesParentsAndFailsBelowAFile) {
    TempDir tmp;
    auto m = StorageManager::from_parts(std::nullopt, std::nullopt);
    EXPECT_TRUE(m.ensure_dir(tmp / "a/b/c").ok());
    EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
    // A second call on an existing directory still succeeds.
    EXPECT_TRUE(m.ensure_dir(tmp / "a/b/c").ok());
    kestrin_core::testing::write_file(tmp / "file", "x");
    // A regular file in the middle of the path makes creation fail.
    auto r = m.ensure_dir(tmp / "file/sub");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StorageError::Kind::CreateDirFailed);
    std::string text = r.error().display();
    // rfind from position 0 is a starts-with check; the prefix appears twice because the kind's
    // label wraps a message that starts with the same words.
    EXPECT_EQ(text.rfind("Failed to create directory: Failed to create directory ", 0), 0u)
        << text;
    EXPECT_NE(text.find((tmp / "file/sub").string()), std::string::npos);
}

TEST(StorageError, DisplayTexts) {
    EXPECT_EQ((StorageError{StorageError::Kind::CanonicalizeFailed, "p"}.display()),
              "Failed to canonicalize path: p");
    EXPECT_EQ((StorageError{StorageError::Kind::InvalidPath, "p"}.display()), "Invalid path: p");
}
