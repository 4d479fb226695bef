// Start-up's database step and the frame loop's watch over the database log sink, against real
// SQLite files: the cause of an unusable file, a file locked by another program and opened once
// the lock ends, a newer schema, and a sink that cannot store its records.
#include "gui/db_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "gui/logger.hpp"
#include "gui/state.hpp"
#include "support/capture_sink.hpp"
#include "support/raw_sql.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::db_status {
namespace {

using namespace std::chrono_literals;
namespace klog = core::log;

// Fixture for the tests: a temporary directory holding the database file, a log capture whose
// messages logged() searches, and the application state that open_at_start() and watch() fill in.
class DbStatusTest : public ::testing::Test {
  protected:
    // Resetting the global database logger before and after each test keeps a sink connected in
    // one test from affecting the next.
    void SetUp() override { db_logger::reset_global_db_for_tests(); }
    void TearDown() override { db_logger::reset_global_db_for_tests(); }

    database::BackgroundOpen::Opener opener() const {
        // The opener captures the path by value and passes 100 ms to open_at; the locked-file test
        // checks that start-up with this opener returns in under 2 s.
        return [file = file_] { return database::Database::open_at(file, 100ms); };
    }
    // A database file made by the program, then changed by `sql` through a second connection.
    void make_file(const std::string& sql) {
        // Opening through the program first creates the file with the program's own tables, so the
        // SQL that follows can alter them; a failed ASSERT in this void helper only leaves the
        // helper, not the test.
        ASSERT_TRUE(database::Database::open_at(file_).ok());
        testing::exec_sql(file_, sql);
    }
    // True when any captured message contains the fragment anywhere, not only at its start.
    bool logged(const std::string& fragment) {
        const auto messages = capture_.sink().messages();
        return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.find(fragment) != std::string::npos;
        });
    }
    // rfind(prefix, 0) can match only at position 0, so this counts toasts whose message starts
    // with prefix.
    std::size_t toasts_with(const std::string& prefix) const {
        return static_cast<std::size_t>(
            std::count_if(state_.toasts.begin(), state_.toasts.end(),
                          [&](const state::Toast& t) { return t.message.rfind(prefix, 0) == 0; }));
    }

    testing::TempDir dir_;
    std::filesystem::path file_ = dir_ / "localization.db";
    testing::ScopedCapture capture_;
    state::AppState state_;
};

TEST_F(DbStatusTest, UnusableFileLeavesNoDatabaseAndNamesTheCause) {
    {
        // 8192 bytes of 'g' make a file that SQLite rejects with "file is not a database", the
        // cause the test expects in the viewer and the log.
        std::ofstream garbage(file_);
        garbage << std::string(8192, 'g');
    }
    open_at_start(state_, opener());
    EXPECT_FALSE(state_.db.has_value());
    // A null reopen means the watch has nothing to retry for this cause, unlike the locked file in
    // the next test.
    EXPECT_EQ(state_.db_watch.reopen, nullptr);
    ASSERT_TRUE(state_.db_viewer.unavailable_cause.has_value());
    EXPECT_EQ(*state_.db_viewer.unavailable_cause, "file is not a database");
    EXPECT_TRUE(logged("Failed to initialize database: file is not a database"));
}

TEST_F(DbStatusTest, FileLockedAtStartIsOpenedOnceTheLockEnds) {
    // The stored theme_dark setting shows, through state_.dark_mode, whether settings were read
    // once the late open succeeds.
    make_file(
        "PRAGMA journal_mode = DELETE; INSERT INTO settings (key, value, value_type, "
        "updated_at) VALUES ('theme_dark', 'true', 'bool', '2026-01-01T00:00:00Z')");
    // The lock lasts until lock.reset() below.
    auto lock = std::make_unique<testing::HeldLock>(file_);
    const auto start = std::chrono::steady_clock::now();
    open_at_start(state_, opener());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "start-up waited out the lock";
    EXPECT_FALSE(state_.db.has_value());
    ASSERT_NE(state_.db_watch.reopen, nullptr);
    ASSERT_TRUE(state_.db_viewer.unavailable_cause.has_value());
    EXPECT_EQ(state_.db_viewer.unavailable_cause->rfind("Another program holds the database", 0),
              0u);
    EXPECT_FALSE(state_.dark_mode);
    // A frame while the lock is still held must not produce a database.
    watch(state_);
    EXPECT_FALSE(state_.db.has_value());

    lock.reset();
    // Polls every 25 ms, at most 400 times (about 10 s), and stops as soon as watch() has opened
    // the database.
    for (int i = 0; i < 400 && !state_.db; ++i) {
        std::this_thread::sleep_for(25ms);
        watch(state_);
    }
    ASSERT_TRUE(state_.db.has_value()) << "not opened after the lock ended";
    EXPECT_EQ(state_.db_watch.reopen, nullptr);
    EXPECT_FALSE(state_.db_viewer.unavailable_cause.has_value());
    // dark_mode turns true only after the late open, so the settings are loaded at that point.
    EXPECT_TRUE(state_.dark_mode);
    EXPECT_TRUE(db_logger::sink_status().connected);
    EXPECT_TRUE(logged("Database logger connected"));
}

TEST_F(DbStatusTest, NewerSchemaIsReportedAtStartAndTheFailingInsertsOnce) {
    // Replacing application_logs with a table of other columns and recording schema version 9
    // makes the file newer than the program's version 4; start-up still opens it and warns once.
    make_file(
        "DROP TABLE application_logs; CREATE TABLE application_logs (id INTEGER "
        "PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, body TEXT NOT NULL); INSERT "
        "INTO schema_version (version, applied_at) VALUES (9, "
        "'2030-01-01T00:00:00+00:00')");
    open_at_start(state_, opener());
    ASSERT_TRUE(state_.db.has_value());
    EXPECT_EQ(toasts_with("⚠️ The database was written by a newer version (schema 9)"), 1u);
    EXPECT_TRUE(logged("Database schema version 9 is newer than this program's version 4"));

    // Writes to the replaced table fail, and the store notice is expected to contain "no column
    // named".
    db_logger::DbLogger sink(klog::LevelFilter::Trace, logger::default_sink_format());
    for (int i = 0; i < 5; ++i) {
        sink.log(klog::Record{klog::Level::Info, "t", "a record", nullptr, std::nullopt, 1,
                              std::nullopt, std::chrono::system_clock::now()});
    }
    const std::string notice = "⚠️ Log records are not stored in the database: ";
    // Gives watch() up to 400 × 25 ms to turn the sink's failure into a toast.
    for (int i = 0; i < 400 && toasts_with(notice) == 0; ++i) {
        std::this_thread::sleep_for(25ms);
        watch(state_);
    }
    ASSERT_EQ(toasts_with(notice), 1u);
    // Told once: later frames and records add no second toast while the failure lasts.
    for (int i = 0; i < 5; ++i) {
        sink.log(klog::Record{klog::Level::Info, "t", "another", nullptr, std::nullopt, 1,
                              std::nullopt, std::chrono::system_clock::now()});
        watch(state_);
    }
    EXPECT_EQ(toasts_with(notice), 1u);
    ASSERT_TRUE(state_.db_viewer.store_notice.has_value());
    EXPECT_NE(state_.db_viewer.store_notice->find("no column named"), std::string::npos)
        << *state_.db_viewer.store_notice;
    // The same failure text appears in both the database viewer and the log viewer.
    EXPECT_EQ(state_.log_viewer.store_notice, state_.db_viewer.store_notice);
    EXPECT_TRUE(logged("Log records are not stored in the database: "));
}

TEST_F(DbStatusTest, ThePruneCountIsLoggedOnce) {
    // The recursive CTE inserts 10050 rows dated 2020, all older than 7 days, so the expected
    // message reports exactly that count.
    make_file(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10050) "
        "INSERT INTO application_logs (timestamp, level, target, message) "
        "SELECT '2020-01-01T00:00:00+00:00', 'INFO', 't', 'old' FROM n");
    open_at_start(state_, opener());
    ASSERT_TRUE(state_.db.has_value());
    db_logger::DbLogger sink(klog::LevelFilter::Trace, logger::default_sink_format());
    sink.log(klog::Record{klog::Level::Info, "t", "first", nullptr, std::nullopt, 1, std::nullopt,
                          std::chrono::system_clock::now()});
    // Waits up to 30 s for the record to be stored, so the sink has done its work before the two
    // frames below.
    ASSERT_TRUE(db_logger::wait_until_stored(30s));
    // Two frames in a row show that the removal message is logged once, not once per frame.
    watch(state_);
    watch(state_);
    const auto messages = capture_.sink().messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "Removed 10050 application log rows older than 7 days"),
              1);
}

}  // namespace
}  // namespace kestrin_core::gui::db_status
