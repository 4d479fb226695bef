/*
 * Tests the sink that stores log records in the application_logs table of a database handle.
 * Records reach the table only after set_global_db names a database, and tests that read rows call
 * drain first so every queued record has been handled. The fixture resets the global database slot
 * around each test and removes any logger a test installed, so no state carries between tests.
 * Later sections hold the sink against another connection's lock and, in forked children, against
 * failures to write (read-only file, full disk, foreign schema), checking that each record is
 * stored, queued or counted as lost.
 */
#include "gui/db_logger.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <sqlite3.h>

#include "support/raw_sql.hpp"
#include "support/temp_dir.hpp"

namespace {

// The KLOG_ macros in this file tag records with this target; the thread test checks stored rows
// against it.
constexpr std::string_view kLogTarget = "kestrin_core::tests::db_logger";

namespace db = kestrin_core::gui::database;
namespace dbl = kestrin_core::gui::db_logger;
namespace klog = kestrin_core::core::log;
using kestrin_core::testing::exec_sql;
using kestrin_core::testing::HeldLock;
using kestrin_core::testing::TempDir;
using klog::Level;
using klog::LevelFilter;
using namespace std::chrono_literals;

// Throws instead of asserting so it can initialize fixture members, where gtest's ASSERT macros
// cannot be used.
db::Database open_db(const std::filesystem::path& file) {
    auto opened = db::Database::open_at(file);
    if (!opened) {
        throw std::runtime_error(opened.error().display());
    }
    return std::move(opened).value();
}

// Everything the sink queued is stored (or given up) first.
void drain() {
    EXPECT_TRUE(dbl::wait_until_stored(20s)) << "the writer did not finish";
}

// Drains first so rows still queued for the writer are included; list_logs yields newest first, so
// walking it in reverse gives the order the records were logged.
std::vector<std::string> messages(const db::Database& database) {
    drain();
    auto rows = database.list_logs(std::nullopt);
    if (!rows) {
        throw std::runtime_error(rows.error().display());
    }
    std::vector<std::string> out;
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
        out.push_back(it->message);
    }
    return out;  // oldest first
}

klog::Record record(Level level, std::string_view message, const char* file = "src/x.cpp",
                    std::optional<uint32_t> line = 7) {
    return klog::Record{level,        "kestrin_core::tests",           message, file, line, 1,
                        std::nullopt, std::chrono::system_clock::now()};
}

// Inserts `count` rows stamped `age` ago in one transaction, through a plain connection.
void insert_rows(const std::filesystem::path& file, int count, std::chrono::hours age,
                 std::string_view message) {
    // One stamp for all rows, so every inserted row has the same age; the recursive CTE yields i =
    // 1..count, e.g. count 3 gives three rows.
    std::string stamp = db::to_rfc3339(db::utc_now() - age);
    std::string sql = fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO application_logs (timestamp, level, target, message) "
        "SELECT '{}', 'INFO', 't', '{}' FROM n",
        count, stamp, message);
    exec_sql(file, sql);
}

class DbLoggerTest : public ::testing::Test {
  protected:
    // Clears any database a previous test left in the slot, so records cannot reach a handle from
    // another test.
    void SetUp() override { dbl::reset_global_db_for_tests(); }
    // Runs before the members are destroyed, so the slot stops referring to database_ before that
    // handle goes away.
    void TearDown() override {
        klog::replace_logger_for_tests(nullptr);
        klog::set_max_level(LevelFilter::Off);
        dbl::reset_global_db_for_tests();
    }

    TempDir dir_;
    std::filesystem::path file_ = dir_ / "localization.db";
    db::Database database_ = open_db(file_);
    dbl::DbLogger sink_{LevelFilter::Trace, kestrin_core::gui::logger::default_sink_format()};
};

// A record logged while no database is set is dropped, not held until one is set.
TEST_F(DbLoggerTest, RecordsBeforeTheDatabaseIsSetNeverReachTheTable) {
    sink_.log(record(Level::Info, "before"));
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "after"));
    EXPECT_EQ(messages(database_), (std::vector<std::string>{"after"}));
}

TEST_F(DbLoggerTest, RowCarriesLevelTargetMessageLocationAndTime) {
    dbl::set_global_db(database_);
    // The stored timestamp must fall between these two readings, which bracket the log call.
    auto before = db::utc_now();
    sink_.log(record(Level::Warn, "careful", "src/gui/app.cpp", 31));
    auto after = db::utc_now();
    drain();
    auto rows = database_.list_logs(std::nullopt).value();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.level, "WARN");
    EXPECT_EQ(row.target, "kestrin_core::tests");
    EXPECT_EQ(row.message, "careful");
    EXPECT_EQ(row.location, "src/gui/app.cpp:31");
    // Records built by record() give neither module nor metadata, so both columns stay null.
    EXPECT_FALSE(row.module.has_value());
    EXPECT_FALSE(row.metadata_json.has_value());
    EXPECT_GE(row.timestamp, before);
    EXPECT_LE(row.timestamp, after);
}

// make_row needs no database: a file with a line gives "file:line", a file without one gives the
// bare file, and a null file gives no location even when a line is present.
TEST(DbLoggerRow, LocationIsFileAndLineOrBareFileOrNone) {
    auto now = db::utc_now();
    EXPECT_EQ(dbl::make_row(record(Level::Info, "m", "src/a.cpp", 12), now).location,
              "src/a.cpp:12");
    EXPECT_EQ(dbl::make_row(record(Level::Info, "m", "src/a.cpp", std::nullopt), now).location,
              "src/a.cpp");
    EXPECT_EQ(dbl::make_row(record(Level::Info, "m", nullptr, 12), now).location, std::nullopt);
    for (auto [level, name] : {std::pair{Level::Error, "ERROR"},
                               {Level::Warn, "WARN"},
                               {Level::Info, "INFO"},
                               {Level::Debug, "DEBUG"},
                               {Level::Trace, "TRACE"}}) {
        EXPECT_EQ(dbl::make_row(record(level, "m"), now).level, name);
    }
}

// The shared sink is installed as the global logger so the KLOG_INFO macros route through it.
TEST_F(DbLoggerTest, UnnamedThreadStoresNullAndMainThreadStoresMain) {
    auto shared = std::make_shared<dbl::DbLogger>(LevelFilter::Trace,
                                                  kestrin_core::gui::logger::default_sink_format());
    klog::replace_logger_for_tests(shared);
    klog::set_max_level(LevelFilter::Trace);
    // Names only the calling thread; the worker started below gets no name and its row stores
    // null.
    klog::set_current_thread_name("main");
    dbl::set_global_db(database_);
    KLOG_INFO("from main");
    std::thread([] { KLOG_INFO("from worker"); }).join();
    drain();
    auto rows = database_.list_logs(std::nullopt).value();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        if (row.message == "from main") {
            EXPECT_EQ(row.thread, "main");
        } else {
            EXPECT_EQ(row.thread, std::nullopt);
        }
        EXPECT_EQ(row.target, kLogTarget);
        ASSERT_TRUE(row.location.has_value());
        // rfind from position 0 succeeds only on a prefix, so this checks the location begins with
        // this file's path.
        EXPECT_EQ(row.location->rfind("tests/gui/db_logger_test.cpp:", 0), 0u) << *row.location;
    }
}

// The sink's own level filter drops records, but the HTTP TLS target is stored like any other
// target.
TEST_F(DbLoggerTest, LevelFilterAppliesButTargetsDoNot) {
    dbl::DbLogger warn_sink(LevelFilter::Warn, kestrin_core::gui::logger::default_sink_format());
    dbl::DbLogger off_sink(LevelFilter::Off, kestrin_core::gui::logger::default_sink_format());
    dbl::set_global_db(database_);
    warn_sink.log(record(Level::Info, "info dropped"));
    warn_sink.log(record(Level::Warn, "warn kept"));
    off_sink.log(record(Level::Error, "error dropped"));
    // The HTTP client's targets are dropped by the terminal and the file, not here.
    auto http = record(Level::Error, "tls trace");
    http.target = kestrin_core::gui::logger::kHttpTlsTarget;
    warn_sink.log(http);
    EXPECT_EQ(messages(database_), (std::vector<std::string>{"warn kept", "tls trace"}));
    EXPECT_FALSE(warn_sink.enabled(Level::Info, "x"));
    EXPECT_TRUE(warn_sink.enabled(Level::Error, "x"));
    EXPECT_EQ(warn_sink.level(), LevelFilter::Warn);
    EXPECT_EQ(warn_sink.config(), kestrin_core::gui::logger::default_sink_format());
    // Ten thousand is also the row count that decides whether connecting prunes, as the prune
    // tests below show.
    EXPECT_EQ(warn_sink.max_entries(), 10000u);
}

// "one" was queued while database_ was set and stays with it; only records logged after the switch
// go to the other file.
TEST_F(DbLoggerTest, SecondSetGlobalDbRedirectsLaterRecordsOnly) {
    TempDir other_dir;
    auto other = open_db(other_dir / "other.db");
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "one"));
    dbl::set_global_db(other);
    sink_.log(record(Level::Info, "two"));
    EXPECT_EQ(messages(database_), (std::vector<std::string>{"one"}));
    EXPECT_EQ(messages(other), (std::vector<std::string>{"two"}));
}

// After the simulated failure, set_global_db prints the message and leaves the slot alone, yet
// records then reach neither database.
TEST_F(DbLoggerTest, FailedSlotHolderDropsRecordsAndKeepsTheSlot) {
    dbl::set_global_db(database_);
    dbl::fail_slot_holder_for_tests();
    TempDir other_dir;
    auto other = open_db(other_dir / "other.db");
    ::testing::internal::CaptureStderr();
    dbl::set_global_db(other);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to set global database reference for logger\n");
    sink_.log(record(Level::Error, "lost"));
    EXPECT_TRUE(messages(database_).empty());
    EXPECT_TRUE(messages(other).empty());
}

TEST_F(DbLoggerTest, FailedSinkHolderDropsEveryLaterRecord) {
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "kept"));
    drain();
    // From here every record is dropped until a new set_global_db call.
    dbl::fail_sink_holder_for_tests();
    sink_.log(record(Level::Info, "lost"));
    sink_.log(record(Level::Info, "lost too"));
    EXPECT_EQ(messages(database_), (std::vector<std::string>{"kept"}));
    // A newly connected handle brings a fresh sink mutex.
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "again"));
    EXPECT_EQ(messages(database_), (std::vector<std::string>{"kept", "again"}));
}

TEST_F(DbLoggerTest, ConnectingPrunesOldRowsOnceWhenPastTheThreshold) {
    // 10000 rows older than seven days plus 5 younger ones make 10005, over the threshold, so
    // connecting removes the 10000 old rows and leaves 5 plus the connect record, 6 in all.
    insert_rows(file_, 10000, 8 * 24h, "old");
    insert_rows(file_, 5, 6 * 24h, "recent");
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "Database logger connected"));
    drain();
    auto stats = database_.get_log_stats().value();
    EXPECT_EQ(stats.total, 6);
    EXPECT_EQ(messages(database_).back(), "Database logger connected");
    // The count removed reaches the frame loop, which logs it.
    EXPECT_EQ(dbl::sink_status().pruned, std::optional<std::size_t>(10000));

    // Once per connection: later growth waits for the next start.
    insert_rows(file_, 10001, 8 * 24h, "old again");
    sink_.log(record(Level::Info, "later"));
    drain();
    EXPECT_EQ(database_.get_log_stats().value().total, 6 + 10001 + 1);
}

// Exactly 10000 rows is not past the threshold, so nothing is removed; pruned is 0 rather than
// empty because the check still ran.
TEST_F(DbLoggerTest, NoPruneAtOrBelowTheThreshold) {
    insert_rows(file_, 10000, 30 * 24h, "old");
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "connected"));
    drain();
    EXPECT_EQ(database_.get_log_stats().value().total, 10001);
    EXPECT_EQ(dbl::sink_status().pruned, std::optional<std::size_t>(0));
}

// With five rows, threshold 5 removes nothing; threshold 4 removes the three rows aged seven days
// plus an hour and keeps the two aged seven days less an hour.
TEST_F(DbLoggerTest, PruneLogsKeepsRowsYoungerThanSevenDays) {
    insert_rows(file_, 3, 7 * 24h + 1h, "old");
    insert_rows(file_, 2, 7 * 24h - 1h, "young");
    EXPECT_EQ(dbl::prune_logs(database_, 5, db::utc_now()).value(), 0u);
    EXPECT_EQ(dbl::prune_logs(database_, 4, db::utc_now()).value(), 3u);
    EXPECT_EQ(messages(database_), (std::vector<std::string>{"young", "young"}));
}

// ---------------------------------------------------------------------------------------------
// Another connection holds the lock

// Polls `done` every 10 ms up to `timeout`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // A steady clock is not moved by wall-clock changes; a condition already true returns at once
    // without sleeping.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The parameter is the statement HeldLock uses to hold the database while the test runs.
class SinkUnderLock : public DbLoggerTest, public ::testing::WithParamInterface<const char*> {};

// The lock is held inside the block; leaving it releases the lock so the queued records can be
// stored.
TEST_P(SinkUnderLock, LogReturnsAtOnceAndEveryRecordArrivesAfterTheLockEnds) {
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "before"));
    drain();
    std::vector<std::string> expected = {"before"};
    {
        HeldLock lock(file_, GetParam());
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i) {
            expected.push_back(fmt::format("during {}", i));
            sink_.log(record(Level::Info, expected.back()));
        }
        // One record waiting out the 5 s busy timeout would take longer than all 50 here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        // The writer meets the lock on its own thread; a lock is no failure.
        ASSERT_TRUE(eventually([] { return dbl::sink_status().busy; }, 20s));
        // While locked, all 50 records wait in the queue, none are lost, and busy is not reported
        // as a failure.
        const dbl::SinkStatus status = dbl::sink_status();
        EXPECT_FALSE(status.failure.has_value()) << *status.failure;
        EXPECT_EQ(status.queued, 50u);
        EXPECT_EQ(status.lost, 0u);
    }
    // Order is kept: the 50 records held back by the lock are stored after "before" and in the
    // order logged.
    EXPECT_EQ(messages(database_), expected);
    const dbl::SinkStatus after = dbl::sink_status();
    EXPECT_FALSE(after.busy);
    // 51 is the one record stored before the lock plus the 50 stored after it.
    EXPECT_EQ(after.stored, 51u);
    EXPECT_EQ(after.failures, 0u);
}

INSTANTIATE_TEST_SUITE_P(Locks, SinkUnderLock,
                         ::testing::Values("BEGIN EXCLUSIVE", "BEGIN IMMEDIATE"));

TEST_F(DbLoggerTest, PruneRunsOnTheWriterInBatchesWhileRecordsAreStored) {
    // 17 rows past a whole number of batches check that the final partial batch is removed too.
    insert_rows(file_, 3 * dbl::kPruneBatch + 17, 30 * 24h, "old");
    dbl::set_global_db(database_);
    for (int i = 0; i < 100; ++i) {
        sink_.log(record(Level::Info, fmt::format("new {}", i)));
    }
    drain();
    // Every old row is removed while new records are stored; the total of 100 shows none of either
    // is missing.
    EXPECT_EQ(dbl::sink_status().pruned, std::optional<std::size_t>(3 * dbl::kPruneBatch + 17));
    EXPECT_EQ(database_.get_log_stats().value().total, 100);
}

// ---------------------------------------------------------------------------------------------
// Records that cannot be stored

// What a child process saw once its sink had met the failure (or given up waiting for it).
struct ChildReport {
    int opened = 0;  // 1 when the database opened
    int32_t stored_version = 0;
    uint64_t stored = 0;
    uint64_t queued = 0;
    uint64_t lost = 0;
    uint64_t failures = 0;
    // A fixed array keeps the struct free of pointers, so the child can send it through the pipe
    // byte for byte; snprintf truncates longer causes to 511 characters.
    char cause[512] = {};
};

constexpr int kChildRecords = 300;

// One way a write can fail, with the setup done in the parent and in the child and the text
// expected in the failure.
struct StoreFailure {
    const char* name;
    // In the parent, on a fresh database file that no connection holds.
    std::function<void(const std::filesystem::path&)> arrange;
    // In the child, before it opens the file.
    std::function<void(const std::filesystem::path&)> in_child;
    const char* cause;  // part of the failure text
};

// Opens the file in a forked child, logs kChildRecords records through the sink and reports the
// sink's status once storing failed.
ChildReport run_child(const std::filesystem::path& file, const StoreFailure& c) {
    // The pipe is made before fork so the child can send its report back to the parent.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildReport report;
        // Runs before the open, e.g. to drop privileges or set a file size limit that then applies
        // to all of the child's writes.
        c.in_child(file);
        auto opened = db::Database::open_at(file);
        if (opened.ok()) {
            report.opened = 1;
            report.stored_version = opened.value().stored_version();
            dbl::set_global_db(opened.value());
            dbl::DbLogger sink(LevelFilter::Trace,
                               kestrin_core::gui::logger::default_sink_format());
            for (int i = 0; i < kChildRecords; ++i) {
                sink.log(record(Level::Info, fmt::format("record {}", i)));
            }
            // The result is ignored: after up to 30 s the child reports whatever status it has.
            eventually([] { return dbl::sink_status().failure.has_value(); }, 30s);
            const dbl::SinkStatus status = dbl::sink_status();
            report.stored = status.stored;
            report.queued = status.queued;
            report.lost = status.lost;
            report.failures = status.failures;
            // Leaves the cause empty when no failure was recorded.
            std::snprintf(report.cause, sizeof report.cause, "%s",
                          status.failure.value_or("").c_str());
        } else {
            std::snprintf(report.cause, sizeof report.cause, "open: %s",
                          opened.error().display().c_str());
        }
        (void)!write(fds[1], &report, sizeof report);
        // _exit skips atexit handlers and static destructors, so the child does not run the
        // parent's copied gtest state on exit.
        _exit(0);
    }
    close(fds[1]);
    ChildReport report;
    EXPECT_EQ(read(fds[0], &report, sizeof report), static_cast<ssize_t>(sizeof report));
    close(fds[0]);
    int status = 0;
    // Reaps the child; a nonzero status, such as exit code 3 when dropping privileges fails, fails
    // the test.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return report;
}

const StoreFailure kStoreFailures[] = {
    {"read-only file",
     [](const std::filesystem::path& file) {
         // The user who opens it may create the journal files beside it, not write the file.
         chmod(file.parent_path().c_str(), 0777);
         chmod(file.c_str(), 0444);
     },
     [](const std::filesystem::path&) {
         // Root writes any file: the child opens it as an ordinary user.
         if (setgid(65534) != 0 || setuid(65534) != 0) {
             _exit(3);
         }
     },
     "readonly"},
    {"full disk", [](const std::filesystem::path&) {},
     [](const std::filesystem::path& file) {
         // A write past the size limit fails with EFBIG instead of killing the child.
         signal(SIGXFSZ, SIG_IGN);
         // The limit is the current size plus 64 KiB: a 20 KiB file may grow to 84 KiB before
         // writes fail.
         const auto size = static_cast<rlim_t>(std::filesystem::file_size(file));
         rlimit limit{size + 64 * 1024, size + 64 * 1024};
         setrlimit(RLIMIT_FSIZE, &limit);
     },
     "disk"},
    {"newer schema with other columns",
     [](const std::filesystem::path& file) {
         // Replaces the log table with other column names and records schema version 5, so the
         // sink's inserts fail with "no column named".
         exec_sql(file,
                  "DROP TABLE application_logs; CREATE TABLE application_logs (id INTEGER "
                  "PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, severity TEXT NOT NULL, body "
                  "TEXT NOT NULL); INSERT INTO schema_version (version, applied_at) VALUES (5, "
                  "'2030-01-01T00:00:00+00:00')");
     },
     [](const std::filesystem::path&) {}, "no column named"},
};

TEST(DbLoggerStoreFailure, IsNamedOnceAndNoRecordGoesUncounted) {
    for (const StoreFailure& c : kStoreFailures) {
        SCOPED_TRACE(c.name);
        dbl::reset_global_db_for_tests();  // no writer thread may be copied into the child
        TempDir dir;
        const auto file = dir / "localization.db";
        { open_db(file); }
        c.arrange(file);
        const ChildReport report = run_child(file, c);
        ASSERT_EQ(report.opened, 1) << report.cause;
        EXPECT_NE(std::string(report.cause).find(c.cause), std::string::npos) << report.cause;
        // Three hundred records meet the same failure, but it is reported only once.
        EXPECT_EQ(report.failures, 1u) << "told more than once";
        // Stored, still waiting for the retry, or dropped and counted: nothing else.
        EXPECT_EQ(report.stored + report.queued + report.lost,
                  static_cast<uint64_t>(kChildRecords));
        // At least one record must have met the failure instead of being stored.
        EXPECT_LT(report.stored, static_cast<uint64_t>(kChildRecords));
        // What the child counted as stored is in the file.
        chmod(file.c_str(), 0644);
        // Counts rows through a plain SQLite connection, independent of the Database class, to
        // compare with the child's stored count.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM application_logs", -1, &stmt, nullptr),
            SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(static_cast<uint64_t>(sqlite3_column_int64(stmt, 0)), report.stored);
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
        // Only the schema case checks that open_at accepted a database whose stored version is 5.
        if (std::string(c.name) == "newer schema with other columns") {
            EXPECT_EQ(report.stored_version, 5);
        }
    }
}

}  // namespace
