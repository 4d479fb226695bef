// App::create_default against per-user directories in a temporary HOME. The start-up starts the
// long-lived prefetch thread and connects the process-wide database log sink, so each case runs
// in a child process (a gtest death test) that reports what it found in its exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/storage.hpp"
#include "gui/app.hpp"
#include "gui/database.hpp"
#include "support/capture_sink.hpp"
#include "support/raw_sql.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::app {
namespace {

namespace fs = std::filesystem;

// Each flag is a distinct power of two, so the child can OR them into one exit code. All six
// together make 63, which fits in the 8 bits of a process exit status.
enum Found : int {
    kDark = 1,
    kDatabase = 2,
    kMapsDir = 4,
    kPrefetch = 8,
    kMapsWarning = 16,
    kDatabaseError = 32,
};

// The search is a prefix test, because rfind with position 0 matches only at the start of a
// message.
bool logged(const testing::ScopedCapture& capture, std::string_view prefix) {
    for (const auto& m : const_cast<testing::ScopedCapture&>(capture).sink().messages()) {
        if (m.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Runs in the child: builds the application and exits with the found bits.
[[noreturn]] void start_and_report() {
    // The capture is created before create_default so that start-up log messages land in it.
    testing::ScopedCapture capture;
    App app = App::create_default();
    int found = 0;
    found |= app.state.dark_mode ? kDark : 0;
    found |= app.state.db ? kDatabase : 0;
    found |= app.state.service_state.core.selected_maps_dir ? kMapsDir : 0;
    found |= app.state.prefetch_service ? kPrefetch : 0;
    found |= logged(capture, "Failed to create default maps directory") ? kMapsWarning : 0;
    found |= logged(capture, "Failed to initialize database: ") ? kDatabaseError : 0;
    // std::_Exit ends the child at once without running destructors, so app and its prefetch
    // thread are not torn down. The parent reads the bit set from the exit code.
    std::_Exit(found);
}

class StartupTest : public ::testing::Test {
  protected:
    // The constructor points HOME and the XDG data and cache folders into the temporary directory.
    // dir is declared before the ScopedEnv members, so it exists before they read dir.path().
    StartupTest()
        : home_("HOME", dir.path().c_str()),
          data_("XDG_DATA_HOME", (dir.path() / "data").c_str()),
          cache_("XDG_CACHE_HOME", (dir.path() / "cache").c_str()) {}

    fs::path app_data() const { return dir.path() / "data" / "tamberlyn"; }

    // The database file where the program finds it, with one settings row.
    void plant_setting(const std::string& key, const std::string& value) {
        // create reads the environment that the fixture set, so the database folder lies inside
        // the temporary HOME.
        auto storage = core::storage::StorageManager::create();
        ASSERT_TRUE(storage.ok());
        const fs::path file = storage->database_dir().value() / "localization.db";
        // The insert below needs the settings table, so the file is first opened through the
        // program's own Database.
        ASSERT_TRUE(database::Database::open_at(file).ok());
        testing::exec_sql(
            file, "INSERT INTO settings (key, value, value_type, updated_at) VALUES ('" + key +
                      "', '" + value + "', 'bool', '2026-03-03T10:00:00+00:00')");
    }

    testing::TempDir dir;
    testing::ScopedEnv home_;
    testing::ScopedEnv data_;
    testing::ScopedEnv cache_;
};

struct ThemeCase {
    const char* name;
    std::optional<std::string> value;
    bool dark;
};

class StartupThemeTest : public StartupTest, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(StartupThemeTest, OnlyTheExactWordTrueStartsDark) {
    const ThemeCase& c = GetParam();
    if (c.value) {
        plant_setting("theme_dark", *c.value);
    }
    // Database, maps folder and prefetch are always present in this suite, and only the row value
    // "true" adds kDark. For example, "true" gives 1|2|4|8 = 15, while "TRUE" gives 14.
    const int expected = (c.dark ? kDark : 0) | kDatabase | kMapsDir | kPrefetch;
    EXPECT_EXIT(start_and_report(), ::testing::ExitedWithCode(expected), "");
}

// The lambda names each case after its name field, for example Values/StartupThemeTest.True.
INSTANTIATE_TEST_SUITE_P(Values, StartupThemeTest,
                         ::testing::Values(ThemeCase{"True", "true", true},
                                           ThemeCase{"Capitals", "TRUE", false},
                                           ThemeCase{"One", "1", false},
                                           ThemeCase{"False", "false", false},
                                           ThemeCase{"NoRow", std::nullopt, false}),
                         [](const auto& info) { return info.param.name; });

// A plain file where the maps folder belongs makes the folder uncreatable. The expected exit code
// is 2|8|16 = 26: no selected maps folder, and the warning is logged.
TEST_F(StartupTest, UncreatableMapsDirectoryLeavesNoSelectionAndWarns) {
    fs::create_directories(app_data());
    testing::write_file(app_data() / "maps", "a file where the folder should be");
    EXPECT_EXIT(start_and_report(), ::testing::ExitedWithCode(kDatabase | kPrefetch | kMapsWarning),
                "");
}

// A file in place of the database folder makes the database fail to open. The expected exit code
// is 4|8|32 = 44: no handle, and without readable settings, no dark mode.
TEST_F(StartupTest, DatabaseThatCannotOpenRunsOnLightWithoutHandle) {
    fs::create_directories(app_data());
    testing::write_file(app_data() / "database", "a file where the folder should be");
    EXPECT_EXIT(start_and_report(),
                ::testing::ExitedWithCode(kMapsDir | kPrefetch | kDatabaseError), "");
}

}  // namespace
}  // namespace kestrin_core::gui::app
