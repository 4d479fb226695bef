// Concurrency of the database log sink and the database handle; also run under ThreadSanitizer,
// whose lock-order checks watch the slot -> sink -> connection order.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gui/database.hpp"
#include "gui/db_logger.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::string_view kLogTarget = "kestrin_core::tests::db_logger_concurrency";

namespace db = kestrin_core::gui::database;
namespace dbl = kestrin_core::gui::db_logger;
namespace klog = kestrin_core::core::log;
using kestrin_core::testing::TempDir;
using klog::LevelFilter;

class SinkConcurrency : public ::testing::Test {
  protected:
    void SetUp() override {
        dbl::reset_global_db_for_tests();
        {
            // A memory-backed directory where there is one: these tests count records, not
            // disk flushes, and 16,000 synced commits on a disk take many seconds.
            std::error_code ec;
            bool shm =
                std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0;
            kestrin_core::testing::ScopedEnv tmp("TMPDIR",
                                                 shm ? "/dev/shm" : std::getenv("TMPDIR"));
            dir_.emplace();
        }
        auto opened = db::Database::open_at(*dir_ / "localization.db");
        ASSERT_TRUE(opened.ok()) << opened.error().display();
        database_ = std::move(opened).value();
        klog::replace_logger_for_tests(std::make_shared<dbl::DbLogger>(
            LevelFilter::Trace, kestrin_core::gui::logger::default_sink_format()));
        klog::set_max_level(LevelFilter::Trace);
        dbl::set_global_db(*database_);
    }
    void TearDown() override {
        klog::replace_logger_for_tests(nullptr);
        klog::set_max_level(LevelFilter::Off);
        dbl::reset_global_db_for_tests();
    }

    std::optional<TempDir> dir_;
    std::optional<db::Database> database_;
};

TEST_F(SinkConcurrency, EightThreadsStoreEveryRecordExactlyOnceWhileTheUiLists) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::atomic<int> running{kThreads};
    std::atomic<int> logged{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &running, &logged] {
            for (int i = 0; i < kPerThread; ++i) {
                KLOG_INFO("writer {} record {}", t, i);
                logged.fetch_add(1);
            }
            running.fetch_sub(1);
        });
    }
    // The UI side: the log viewer's and the Database Viewer's reads while the writers run, one
    // read per 100 new records (as a frame would), so the reader does not starve the writers.
    int lists = 0;
    int32_t last_total = 0;
    int listed_at = -100;
    while (running.load() > 0) {
        if (logged.load() - listed_at < 100) {
            std::this_thread::yield();
            continue;
        }
        listed_at = logged.load();
        // Every record logged so far is stored or waiting for the writer, none dropped.
        const dbl::SinkStatus status = dbl::sink_status();
        EXPECT_GE(status.stored + status.queued, static_cast<uint64_t>(listed_at));
        EXPECT_EQ(status.lost, 0u);
        auto rows = database_->list_logs(1000);
        ASSERT_TRUE(rows.ok()) << rows.error().display();
        auto stats = database_->get_log_stats();
        ASSERT_TRUE(stats.ok()) << stats.error().display();
        EXPECT_GE(stats->total, last_total);
        EXPECT_GE(static_cast<uint64_t>(stats->total), status.stored);
        last_total = stats->total;
        ++lists;
    }
    for (auto& w : writers) {
        w.join();
    }
    EXPECT_GT(lists, 0);
    ASSERT_TRUE(dbl::wait_until_stored(std::chrono::seconds(60)));

    auto rows = database_->list_logs(std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error().display();
    ASSERT_EQ(rows->size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::string> seen;
    for (const auto& row : *rows) {
        EXPECT_TRUE(seen.insert(row.message).second) << "stored twice: " << row.message;
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(seen.count(fmt::format("writer {} record {}", t, i)), 1u) << t << " " << i;
        }
    }
}

TEST_F(SinkConcurrency, LoggingWhileListingKeepsTheLockOrder) {
    std::atomic<bool> stop{false};
    std::thread logger([&stop] {
        int i = 0;
        while (!stop.load()) {
            KLOG_DEBUG("tick {}", i++);
        }
    });
    // Listing, counting, pruning and reconnecting on the UI side, each under the connection
    // mutex only; the logging thread takes slot, sink and connection in that order.
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(database_->list_logs(100).ok());
        ASSERT_TRUE(database_->get_log_stats().ok());
        ASSERT_TRUE(dbl::prune_logs(*database_, 1'000'000, db::utc_now()).ok());
        if (round % 50 == 0) {
            dbl::set_global_db(*database_);
        }
    }
    stop.store(true);
    logger.join();
    ASSERT_TRUE(dbl::wait_until_stored(std::chrono::seconds(60)));
    auto stats = database_->get_log_stats();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->total, stats->debug);
}

}  // namespace
