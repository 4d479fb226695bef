#include "gui/db_logger.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/raw_sql.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::string_view kLogTarget = "kestrin_core::tests::db_logger";

namespace db = kestrin_core::gui::database;
namespace dbl = kestrin_core::gui::db_logger;
namespace klog = kestrin_core::core::log;
using kestrin_core::testing::exec_sql;
using kestrin_core::testing::TempDir;
using klog::Level;
using klog::LevelFilter;
using namespace std::chrono_literals;

db::Database open_db(const std::filesystem::path& file) {
    auto opened = db::Database::open_at(file);
    if (!opened) {
        throw std::runtime_error(opened.error().display());
    }
    return std::move(opened).value();
}

std::vector<std::string> messages(const db::Database& database) {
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
    void SetUp() override { dbl::reset_global_db_for_tests(); }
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

TEST_F(DbLoggerTest, RecordsBeforeTheDatabaseIsSetNeverReachTheTable) {
    sink_.log(record(Level::Info, "before"));
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "after"));
    EXPECT_EQ(messages(database_), (std::vector<std::string>{"after"}));
}

TEST_F(DbLoggerTest, RowCarriesLevelTargetMessageLocationAndTime) {
    dbl::set_global_db(database_);
    auto before = db::utc_now();
    sink_.log(record(Level::Warn, "careful", "src/gui/app.cpp", 31));
    auto after = db::utc_now();
    auto rows = database_.list_logs(std::nullopt).value();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(row.level, "WARN");
    EXPECT_EQ(row.target, "kestrin_core::tests");
    EXPECT_EQ(row.message, "careful");
    EXPECT_EQ(row.location, "src/gui/app.cpp:31");
    EXPECT_FALSE(row.module.has_value());
    EXPECT_FALSE(row.metadata_json.has_value());
    EXPECT_GE(row.timestamp, before);
    EXPECT_LE(row.timestamp, after);
}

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

TEST_F(DbLoggerTest, UnnamedThreadStoresNullAndMainThreadStoresMain) {
    auto shared = std::make_shared<dbl::DbLogger>(LevelFilter::Trace,
                                                  kestrin_core::gui::logger::default_sink_format());
    klog::replace_logger_for_tests(shared);
    klog::set_max_level(LevelFilter::Trace);
    klog::set_current_thread_name("main");
    dbl::set_global_db(database_);
    KLOG_INFO("from main");
    std::thread([] { KLOG_INFO("from worker"); }).join();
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
        EXPECT_EQ(row.location->rfind("tests/gui/db_logger_test.cpp:", 0), 0u) << *row.location;
    }
}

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
    EXPECT_EQ(warn_sink.max_entries(), 10000u);
}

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
    insert_rows(file_, 10000, 8 * 24h, "old");
    insert_rows(file_, 5, 6 * 24h, "recent");
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "Database logger connected"));
    auto stats = database_.get_log_stats().value();
    EXPECT_EQ(stats.total, 6);
    EXPECT_EQ(messages(database_).back(), "Database logger connected");

    // Once per connection: later growth waits for the next start.
    insert_rows(file_, 10001, 8 * 24h, "old again");
    sink_.log(record(Level::Info, "later"));
    EXPECT_EQ(database_.get_log_stats().value().total, 6 + 10001 + 1);
}

TEST_F(DbLoggerTest, NoPruneAtOrBelowTheThreshold) {
    insert_rows(file_, 10000, 30 * 24h, "old");
    dbl::set_global_db(database_);
    sink_.log(record(Level::Info, "connected"));
    EXPECT_EQ(database_.get_log_stats().value().total, 10001);
}

TEST_F(DbLoggerTest, PruneLogsKeepsRowsYoungerThanSevenDays) {
    insert_rows(file_, 3, 7 * 24h + 1h, "old");
    insert_rows(file_, 2, 7 * 24h - 1h, "young");
    EXPECT_EQ(dbl::prune_logs(database_, 5, db::utc_now()).value(), 0u);
    EXPECT_EQ(dbl::prune_logs(database_, 4, db::utc_now()).value(), 3u);
    EXPECT_EQ(messages(database_), (std::vector<std::string>{"young", "young"}));
}

}  // namespace
