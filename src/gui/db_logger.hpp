// The database log sink: stores every record at or below its level as one row of
// application_logs, once start-up has handed it a database through `set_global_db`. Until then
// (and for the whole run when no database opens) records are dropped, never queued.
//
// A logging thread never waits out a lock on the database: `log` builds the row (its time is the
// time the record was logged) and appends it to a queue of at most kQueueCapacity rows; a writer
// thread of the connected database stores them in order. When a write fails because another program
// holds a lock, the rows stay queued and the writer tries again (each try waits the connection's
// 5 s busy timeout on the writer thread); when it fails otherwise (read-only file, full disk, a
// table of another shape), the rows stay queued too, the status names the cause, and the writer
// tries again every kRetryPause. When the queue is full, `log` waits for room while the writer is
// storing rows; it drops the record when the writer's last write failed, or when its current
// insert has been waiting longer than kStallAfter (the start of a lock). A dropped record is
// counted in `SinkStatus::lost` and named in `SinkStatus::failure`. Records always reach the log
// file.
//
// Lock order: the DB_REF slot, then the sink's mutex around its queue and Database, then the
// connection mutex inside create_log; the writer holds the sink's mutex only to take or give
// back rows, never while it writes. Neither the sink nor the database layer logs, so logging
// never re-enters itself; what the user must learn is read from `sink_status()` by the frame
// loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "gui/database.hpp"
#include "gui/logger.hpp"

namespace kestrin_core::gui::db_logger {

inline constexpr uint64_t kDefaultMaxEntries = 10000;
// Rows older than this go when the table has grown past max_entries.
inline constexpr std::chrono::seconds kPruneAge{604800};  // 7 days
// Rows deleted per statement while pruning: each holds the connection for a bounded time.
inline constexpr int32_t kPruneBatch = 5000;

// Rows waiting for the writer, at most (about 2 MB of typical records).
inline constexpr std::size_t kQueueCapacity = 10000;
// A full queue: `log` checks the writer again after each kFullWait, and stops waiting once the
// writer's current insert has taken longer than kStallAfter.
inline constexpr std::chrono::milliseconds kFullWait{50};
inline constexpr std::chrono::milliseconds kStallAfter{1000};
// The writer's pause after a write that failed for another reason than a lock, and after a
// lock (whose busy timeout has already waited).
inline constexpr std::chrono::milliseconds kRetryPause{2000};
inline constexpr std::chrono::milliseconds kBusyPause{200};

// What the frame loop shows about the sink (read with `sink_status`).
struct SinkStatus {
    bool connected = false;  // a database is stored in the slot
    bool busy = false;       // the last write found another program's lock; rows wait
    // Why records cannot be stored now (not set for a lock that rows wait out).
    std::optional<std::string> failure;
    uint64_t failures = 0;   // times storing started to fail, this one included
    uint64_t stored = 0;     // rows written by the writer of this database
    uint64_t lost = 0;       // records dropped: the queue was full, or the sink stopped first
    std::size_t queued = 0;  // rows waiting, those being written included
    std::optional<std::size_t> pruned;  // rows the connect-time prune removed, once it is done
    bool operator==(const SinkStatus&) const = default;
};

// Stores a copy of the handle in DB_REF, releasing any handle stored before (whose writer first
// stores what it still holds), starts the handle's writer thread and arms one prune of the
// table, which the writer runs in batches between the records once the sink has stored its
// first record. When an earlier holder of the slot failed, prints "Failed to set global
// database reference for logger" on standard error and keeps what the slot had.
void set_global_db(database::Database db);

// The status of the database stored in the slot; the default (not connected) without one.
SinkStatus sink_status();

// Waits until the writer has stored or given up every queued row and finished its prune, up to
// `timeout`; true when it did, and without a database or with a sink whose mutex failed.
bool wait_until_stored(std::chrono::milliseconds timeout);

class DbLogger : public core::log::Sink {
  public:
    DbLogger(core::log::LevelFilter level, logger::SinkFormat config,
             uint64_t max_entries = kDefaultMaxEntries);

    bool enabled(core::log::Level level, std::string_view target) const override;
    void log(const core::log::Record& record) override;
    void flush() override {}

    core::log::LevelFilter level() const { return level_; }
    const logger::SinkFormat& config() const { return config_; }
    uint64_t max_entries() const { return max_entries_; }

  private:
    logger::SinkFormat config_;
    core::log::LevelFilter level_;
    uint64_t max_entries_;
};

// The row stored for a record handled at `now` (its id is left to the engine).
database::ApplicationLogRecord make_row(const core::log::Record& record, database::UtcTime now);

// When the table counts more than `max_entries` rows, deletes those older than now - 7 days, in
// batches of kPruneBatch. Returns the number of rows deleted (0 below the threshold).
database::DbResult<std::size_t> prune_logs(const database::Database& db, uint64_t max_entries,
                                           database::UtcTime now);

// Test hooks: empty the slot (its writer first stores what it holds) and forget failed holders;
// make the current holder of the slot, or of the sink's mutex, fail.
void reset_global_db_for_tests();
void fail_slot_holder_for_tests();
void fail_sink_holder_for_tests();

}  // namespace kestrin_core::gui::db_logger
