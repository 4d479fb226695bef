// A program killed with SIGKILL in the middle of its work leaves an account the next start can
// use: the database opens and passes its integrity check with every row committed before the
// kill, and the new start rotates the log files and points latest.log at its own file; a kill
// during a map export leaves no half region.
// ctest runs this binary inside xvfb-run; TAMBERLYN_BINARY names the program.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/session_support.hpp"
#include "maps/osm_loader.hpp"
#include "support/old_log_files.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::testing {
namespace {

using namespace session;

// id -> message of every stored log row.
std::map<long, std::string> log_rows(const Database& db) {
    std::map<long, std::string> out;
    for (const auto& row : db.rows("SELECT id, message FROM application_logs ORDER BY id")) {
        out[std::strtol(row[0].c_str(), nullptr, 10)] = row[1];
    }
    return out;
}

bool contains_message(const std::map<long, std::string>& rows, const std::string& prefix) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const auto& r) { return r.second.rfind(prefix, 0) == 0; });
}

class CrashSafetyTest : public XvfbTest {
  protected:
    CrashSafetyTest() : XvfbTest("crash") {}
};

TEST_F(CrashSafetyTest, KilledProgramLeavesDatabaseAndLogsForTheNextStart) {
    Account account(tmp_.path());
    ASSERT_FALSE(account.db_file.empty());

    // First start: three runs requested with Ctrl+R (no map: each logs its failure), then a
    // fourth one and SIGKILL while it may still be writing.
    std::map<long, std::string> committed;
    fs::path killed_log;
    {
        AppWindow app(account, binary_, artefacts_, "first");
        ASSERT_EQ(app.wait_ready(), std::nullopt);
        for (int i = 0; i < 3; ++i) {
            app.key(XK_r, XK_Control_L);
        }
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            Database db(account.db_file);
            committed = log_rows(db);
            const auto runs = std::count_if(committed.begin(), committed.end(), [](const auto& r) {
                return r.second.rfind("=== Localization run complete ===", 0) == 0;
            });
            if (runs >= 3) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(contains_message(committed, "Database logger connected"));
        ASSERT_TRUE(contains_message(committed, "User triggered localization run"));
        app.screenshot("before-kill");

        app.key(XK_r, XK_Control_L, false);
        std::this_thread::sleep_for(30ms);
        auto status = app.child().kill_and_reap(SIGKILL);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    }
    auto first_logs = account.log_files();
    ASSERT_EQ(first_logs.size(), 1u);
    killed_log = first_logs[0];
    const std::string killed_text = read_file(killed_log);
    EXPECT_NE(killed_text.find("Application starting..."), std::string::npos);
    EXPECT_NE(killed_text.find("User triggered localization run"), std::string::npos);

    // What the kill left behind, checked on a copy so that the next start meets the files as
    // they are (write-ahead log included).
    {
        const fs::path copy_dir = tmp_.path() / "after-kill";
        fs::create_directories(copy_dir);
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const fs::path from = account.db_file.string() + suffix;
            if (fs::exists(from)) {
                fs::copy_file(from, copy_dir / ("localization.db" + std::string(suffix)));
            }
        }
        Database db(copy_dir / "localization.db", false);
        ASSERT_TRUE(db.open());
        EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
        const auto rows = log_rows(db);
        for (const auto& [id, message] : committed) {
            auto it = rows.find(id);
            ASSERT_NE(it, rows.end()) << "row " << id << " lost: " << message;
            EXPECT_EQ(it->second, message);
        }
    }

    // Ten older log files from earlier days: with the killed run's file and the new one there
    // are twelve, and the new start keeps the ten newest.
    const std::set<std::string> planted = plant_old_log_files(account.log_dir, 10);
    // Log file names carry the start time to the second.
    std::this_thread::sleep_for(1100ms);

    {
        AppWindow app(account, binary_, artefacts_, "second");
        ASSERT_EQ(app.wait_ready(), std::nullopt);
        app.screenshot("restarted");
        auto status = app.close();
        ASSERT_TRUE(status.has_value()) << "the restarted program did not close";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }

    Database db(account.db_file, false);
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.column("SELECT version FROM schema_version ORDER BY version"),
              (std::vector<std::string>{"1", "2", "3", "4"}));
    const auto rows = log_rows(db);
    for (const auto& [id, message] : committed) {
        auto it = rows.find(id);
        ASSERT_NE(it, rows.end()) << "row " << id << " lost: " << message;
        EXPECT_EQ(it->second, message);
    }
    // The second start's own rows come after every earlier one.
    long newest_before = committed.empty() ? 0 : committed.rbegin()->first;
    std::vector<long> connected;
    for (const auto& [id, message] : rows) {
        if (message == "Database logger connected") {
            connected.push_back(id);
        }
    }
    ASSERT_GE(connected.size(), 2u);
    EXPECT_GT(connected.back(), newest_before);

    // Rotation: the ten newest remain, the killed run's file among them; the pointer names the
    // new file.
    const auto logs = account.log_files();
    EXPECT_EQ(logs.size(), 10u);
    std::vector<fs::path> fresh;
    for (const auto& p : logs) {
        if (planted.count(p.filename().string()) == 0 && p != killed_log) {
            fresh.push_back(p);
        }
    }
    EXPECT_TRUE(std::find(logs.begin(), logs.end(), killed_log) != logs.end())
        << "the killed run's log file was rotated away";
    for (const char* oldest : {"tamberlyn-20250101-000010.log", "tamberlyn-20250101-000011.log"}) {
        EXPECT_FALSE(fs::exists(account.log_dir / oldest)) << oldest;
    }
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(read_file(account.log_dir / "latest.log"), "Latest log: " + fresh[0].string() + "\n");
    const std::string fresh_text = read_file(fresh[0]);
    EXPECT_NE(fresh_text.find("Application starting..."), std::string::npos);
    EXPECT_EQ(fresh_text.find("User triggered localization run"), std::string::npos);
    EXPECT_EQ(read_file(killed_log).substr(0, killed_text.size()), killed_text);
}

// The region folders of a maps directory: visible ones (what a user can select) and the hidden
// unfinished ones an export fills.
struct Regions {
    std::vector<fs::path> visible;
    std::vector<fs::path> unfinished;
};

Regions regions_in(const fs::path& maps_dir) {
    Regions out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(maps_dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".osm-partial-", 0) == 0) {
            out.unfinished.push_back(e.path());
        } else if (name.rfind('.', 0) != 0) {
            out.visible.push_back(e.path());
        }
    }
    return out;
}

// Whether a file of that name exists anywhere under the folder (a file being written counts).
bool any_file_named(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == name) {
            return true;
        }
    }
    return false;
}

// A region as an export writes it whole: the three cell files, each a complete JSON array with
// one object per cell.
void expect_whole_region(const fs::path& region, const maps::osm_loader::OsmMapData& data) {
    SCOPED_TRACE(region.string());
    const std::pair<const char*, std::size_t> files[] = {
        {"visual/visual_map.json", data.visual_cells.size()},
        {"rf/rf_map.json", data.rf_cells.size()},
        {"magnetic/magnetic_map.json", data.magnetic_cells.size()}};
    for (const auto& [file, cells] : files) {
        ASSERT_TRUE(fs::is_regular_file(region / file)) << file;
        const std::string text = read_file(region / file);
        ASSERT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.front(), '[') << file;
        EXPECT_EQ(text.back(), ']') << file;  // a torn file ends inside its last object
        const auto objects = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')) -
                             (std::string(file).rfind("rf/", 0) == 0 ? cells : 0);  // "wifi": {}
        EXPECT_EQ(objects, cells) << file;
    }
}

// The OSM data a download of the card's default area would give, large enough that its export
// takes a noticeable time, planted as the download's cache file so that no network is needed.
maps::osm_loader::OsmMapData plant_cache_for_default_area(const Account& account) {
    namespace osm = maps::osm_loader;
    osm::OsmMapData data;
    for (int i = 0; i < 50000; ++i) {
        data.visual_cells.push_back(
            osm::VisualCell{i * 0.5, -i * 0.25, 0.0, "building", static_cast<uint64_t>(1000 + i)});
    }
    for (int i = 0; i < 600000; ++i) {
        data.rf_cells.push_back(osm::RfCell{i * 0.125, i * 0.5, 0.0, 1.0});
        data.magnetic_cells.push_back(osm::MagneticCell{i * 0.125, -i * 0.5, 0.0, "concrete"});
    }
    const fs::path cache_dir = account.home / ".cache" / "tamberlyn" / "osm";
    fs::create_directories(cache_dir);
    const auto box = osm::BoundingBox::from_center(37.7749, -122.4194, 2.0);
    write_file(cache_dir / osm::cache_file_name(box), osm::to_pretty_json(data));
    return data;
}

// A program killed while "Exporting to map directory..." leaves no half region that a user
// could select: either nothing visible or a whole region. What it left unfinished is hidden and
// goes with the next export, which writes a whole region.
TEST_F(CrashSafetyTest, KilledExportLeavesNoHalfRegion) {
    Account account(tmp_.path());
    const auto data = plant_cache_for_default_area(account);
    {
        AppWindow app(account, binary_, artefacts_, "export-killed");
        ASSERT_EQ(app.wait_ready(), std::nullopt);
        ASSERT_TRUE(fs::is_directory(account.maps_dir));
        ASSERT_TRUE(app.click("🌐 Download Map", {}, true));
        // Killed as soon as the first cell file exists (being written or written): the other
        // two are still to come.
        const auto deadline = Clock::now() + 120s;
        bool started = false;
        while (Clock::now() < deadline && !started) {
            started = any_file_named(account.maps_dir, "visual_map.json");
            if (!started) {
                std::this_thread::sleep_for(2ms);
            }
        }
        ASSERT_TRUE(started) << "the export never began";
        auto status = app.child().kill_and_reap(SIGKILL);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    }
    const Regions after_kill = regions_in(account.maps_dir);
    for (const auto& region : after_kill.visible) {
        expect_whole_region(region, data);
    }
    EXPECT_TRUE(after_kill.visible.empty()) << "the kill came after the export had finished";

    {
        AppWindow app(account, binary_, artefacts_, "export-again");
        ASSERT_EQ(app.wait_ready(), std::nullopt);
        // Nothing half-done became selectable through the restart.
        for (const auto& region : regions_in(account.maps_dir).visible) {
            expect_whole_region(region, data);
        }
        ASSERT_TRUE(app.click("🌐 Download Map", {}, true));
        const auto deadline = Clock::now() + 180s;
        while (Clock::now() < deadline && regions_in(account.maps_dir).visible.empty()) {
            std::this_thread::sleep_for(50ms);
        }
        app.screenshot("exported");
        auto status = app.close();
        ASSERT_TRUE(status.has_value()) << "the program did not close";
    }
    const Regions finished = regions_in(account.maps_dir);
    ASSERT_EQ(finished.visible.size(), 1u);
    expect_whole_region(finished.visible[0], data);
    EXPECT_TRUE(finished.unfinished.empty()) << finished.unfinished[0];
}

}  // namespace
}  // namespace kestrin_core::testing
