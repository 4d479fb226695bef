// Throughput of the database log sink against a bare prepared-insert loop on the same file.
// Both pay the engine's commit per row; the sink adds the level check, its two locks, the row
// building (time text, location), the queue and the hand-over to its writer thread, and the
// connection mutex. One sink iteration logs a burst of records and waits until the writer has
// stored them all, so the rate counts stored rows, not queued ones. Target: at least half the
// bare rate.
//
// The file lies in $TMPDIR (the system temporary directory when unset): a disk directory
// measures synced commits, /dev/shm measures the per-record overhead.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "core/log.hpp"
#include "gui/database.hpp"
#include "gui/db_logger.hpp"
#include "gui/logger.hpp"

namespace {

namespace db = kestrin_core::gui::database;
namespace dbl = kestrin_core::gui::db_logger;
namespace klog = kestrin_core::core::log;

std::filesystem::path bench_file() {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               ("tamberlyn-bench-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir / "localization.db";
}

void remove_bench_file(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove_all(file.parent_path(), ec);
}

void BM_DbLoggerSink(benchmark::State& state) {
    auto file = bench_file();
    {
        auto opened = db::Database::open_at(file);
        if (!opened) {
            state.SkipWithError(opened.error().display().c_str());
            return;
        }
        dbl::set_global_db(opened.value());
        dbl::DbLogger sink(klog::LevelFilter::Info,
                           kestrin_core::gui::logger::default_sink_format());
        klog::set_current_thread_name("main");
        const std::string message = "Loading rf map from: maps/rf";
        constexpr int kBurst = 1000;  // records per iteration, well below the queue's capacity
        for (auto _ : state) {
            for (int i = 0; i < kBurst; ++i) {
                klog::Record record{klog::Level::Info,
                                    "kestrin_core::core::logging",
                                    message,
                                    "src/core/logging.cpp",
                                    416,
                                    klog::current_thread_id(),
                                    klog::current_thread_name(),
                                    std::chrono::system_clock::now()};
                sink.log(record);
            }
            if (!dbl::wait_until_stored(std::chrono::seconds(60))) {
                state.SkipWithError("the writer did not store the burst");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * kBurst);
        const dbl::SinkStatus status = dbl::sink_status();
        state.counters["lost"] = static_cast<double>(status.lost);
        dbl::reset_global_db_for_tests();
    }
    remove_bench_file(file);
}

void BM_BarePreparedInsert(benchmark::State& state) {
    auto file = bench_file();
    {
        // The same schema and journal mode as the application's file.
        auto opened = db::Database::open_at(file);
        if (!opened) {
            state.SkipWithError(opened.error().display().c_str());
            return;
        }
        sqlite3* raw = nullptr;
        if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            state.SkipWithError("open failed");
            sqlite3_close(raw);
            return;
        }
        sqlite3_busy_timeout(raw, 5000);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw,
                           "INSERT INTO application_logs (timestamp, level, target, message, "
                           "module, thread, location, metadata_json) VALUES (?, ?, ?, ?, ?, ?, ?, "
                           "?)",
                           -1, &stmt, nullptr);
        const std::string stamp = db::to_rfc3339(db::utc_now());
        for (auto _ : state) {
            sqlite3_bind_text(stmt, 1, stamp.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 2, "INFO", -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 3, "kestrin_core::core::logging", -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 4, "Loading rf map from: maps/rf", -1, SQLITE_STATIC);
            sqlite3_bind_null(stmt, 5);
            sqlite3_bind_text(stmt, 6, "main", -1, SQLITE_STATIC);
            sqlite3_bind_text(stmt, 7, "src/core/logging.cpp:416", -1, SQLITE_STATIC);
            sqlite3_bind_null(stmt, 8);
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                state.SkipWithError(sqlite3_errmsg(raw));
                break;
            }
            sqlite3_reset(stmt);
        }
        state.SetItemsProcessed(state.iterations());
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
    }
    remove_bench_file(file);
}

}  // namespace

BENCHMARK(BM_DbLoggerSink)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_BarePreparedInsert)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
