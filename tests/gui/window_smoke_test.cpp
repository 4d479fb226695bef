// End to end: the real tamberlyn binary under Xvfb with Mesa's software OpenGL, HOME and the XDG
// directories in a temporary folder. Each start is screenshotted, closed the way a window manager
// closes a window (WM_DELETE_WINDOW), and its files checked: the database and its first log row,
// the log file with the pointer and the rotation, the dark theme from the settings row, and the
// keyboard path to the Keyboard Shortcuts window through real X key events.
// ctest runs this binary inside xvfb-run; TAMBERLYN_BINARY names the program.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "gui/session_support.hpp"
#include "support/old_log_files.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::testing {
namespace {

using namespace session;

// "tamberlyn-YYYYMMDD-HHMMSS.log"
bool is_log_file_name(const std::string& name) {
    const std::string prefix = "tamberlyn-";
    if (name.size() != prefix.size() + 8 + 1 + 6 + 4 || name.rfind(prefix, 0) != 0 ||
        name.substr(name.size() - 4) != ".log") {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size() - 4; ++i) {
        const bool dash = i == prefix.size() + 8;
        if (dash ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) {
            return false;
        }
    }
    return true;
}

class WindowSmokeTest : public XvfbTest {
  protected:
    WindowSmokeTest() : XvfbTest("smoke") {}

    // Starts the program, checks the first screenshot (size, the top bar's fill in a blank spot,
    // the title's colour pushpin), runs `between` and closes the window for a clean exit.
    void run_once(const Account& account, const std::string& name, Rgb expected_bar,
                  const std::function<void(AppWindow&)>& between = {}) {
        AppWindow app(account, binary_, artefacts_, name);
        ASSERT_EQ(app.wait_ready(), std::nullopt);
        auto img = app.screenshot("start");
        ASSERT_TRUE(img.has_value()) << "no screenshot";
        ASSERT_EQ(img->width, 1600u);
        ASSERT_EQ(img->height, 1000u);
        const Rgb bar = img->at(800, 2);
        EXPECT_EQ(bar, expected_bar)
            << "top bar at (800, 2): " << bar.r << "," << bar.g << "," << bar.b;
        // The colour pushpin of the title renders as a glyph: red pixels in the title's first
        // 40 points.
        int red = 0;
        for (uint32_t y = 0; y < 60; ++y) {
            for (uint32_t x = 0; x < 48; ++x) {
                const Rgb p = img->at(x, y);
                if (p.r > 180 && p.g < 90 && p.b < 90) {
                    ++red;
                }
            }
        }
        EXPECT_GT(red, 10) << "the title's pushpin emoji did not render in colour";
        if (between) {
            between(app);
        }
        auto status = app.close();
        ASSERT_TRUE(status.has_value()) << "the window did not close on WM_DELETE_WINDOW";
        EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
};

TEST_F(WindowSmokeTest, StartsWithItsFilesInBothThemesAndClosesCleanly) {
    Account account(tmp_.path());
    ASSERT_FALSE(account.db_file.empty());

    // Twelve old log files: the start keeps the ten newest, its own included.
    const std::set<std::string> planted = plant_old_log_files(account.log_dir, 12);

    run_once(account, "light", Rgb{230, 242, 255});

    // The database: nine tables, versions 1 to 4, the logger's first row.
    ASSERT_TRUE(fs::exists(account.db_file)) << account.db_file;
    {
        Database db(account.db_file);
        ASSERT_TRUE(db.open());
        auto tables = db.column(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name");
        EXPECT_EQ(tables,
                  (std::vector<std::string>{"application_logs", "images", "localization_runs",
                                            "maps", "osm_downloads", "poses", "schema_version",
                                            "sensor_data", "settings"}));
        EXPECT_EQ(db.column("SELECT version FROM schema_version ORDER BY version"),
                  (std::vector<std::string>{"1", "2", "3", "4"}));
        auto messages = db.column("SELECT message FROM application_logs");
        EXPECT_NE(std::find(messages.begin(), messages.end(), "Database logger connected"),
                  messages.end());
        EXPECT_EQ(std::find(messages.begin(), messages.end(), "Database initialized successfully"),
                  messages.end());
    }

    // The log files: one new file named by the start time, the pointer, rotation to ten.
    std::vector<fs::path> fresh;
    for (const auto& p : account.log_files()) {
        EXPECT_TRUE(is_log_file_name(p.filename().string())) << p;
        if (planted.count(p.filename().string()) == 0) {
            fresh.push_back(p);
        }
    }
    EXPECT_EQ(account.log_files().size(), 10u);
    ASSERT_EQ(fresh.size(), 1u);
    const std::string log_text = read_file(fresh[0]);
    EXPECT_NE(log_text.find("Application starting..."), std::string::npos);
    EXPECT_NE(log_text.find("Version: v0.1.0 • 2c825a4"), std::string::npos);
    EXPECT_EQ(read_file(account.log_dir / "latest.log"), "Latest log: " + fresh[0].string() + "\n");

    // The dark theme from the settings row.
    {
        Database db(account.db_file, false);
        ASSERT_TRUE(
            db.exec("INSERT INTO settings (key, value, value_type, updated_at) VALUES "
                    "('theme_dark', 'true', 'bool', '2026-03-03T10:00:00+00:00')"));
    }
    // Dark, and the keyboard path: Alt+/ opens Keyboard Shortcuts, Escape closes it again.
    run_once(account, "dark", Rgb{30, 40, 55}, [](AppWindow& app) {
        app.key(XK_slash, XK_Alt_L);
        EXPECT_TRUE(app.wait_until([](const ProbeFrame& f) {
            return f.has_window("Keyboard Shortcuts");
        })) << "Alt+/ did not open the Keyboard Shortcuts window";
        app.screenshot("shortcuts");
        app.key(XK_Escape);
        EXPECT_TRUE(app.wait_until([](const ProbeFrame& f) {
            return !f.has_window("Keyboard Shortcuts");
        })) << "Escape did not close the Keyboard Shortcuts window";
    });
    EXPECT_LE(account.log_files().size(), 10u);
}

}  // namespace
}  // namespace kestrin_core::testing
