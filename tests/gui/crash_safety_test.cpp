// A program killed with SIGKILL in the middle of its work leaves an account the next start can
// use: the database opens and passes its integrity check with every row committed before the
// kill, and the new start rotates the log files and points latest.log at its own file.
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
#include <vector>

#include "gui/session_support.hpp"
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

}  // namespace
}  // namespace kestrin_core::testing
