// The database log sink: stores every record at or below its level as one row of
// application_logs, once start-up has handed it a database through `set_global_db`. Until then
// (and for the whole run when no database opens) records are dropped, never queued.
//
// Lock order: the DB_REF slot, then the sink's mutex around its Database, then the connection
// mutex inside create_log. The database layer never logs, so logging never re-enters itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/log.hpp"
#include "gui/database.hpp"
#include "gui/logger.hpp"

namespace kestrin_core::gui::db_logger {

inline constexpr uint64_t kDefaultMaxEntries = 10000;
// Rows older than this go when the table has grown past max_entries.
inline constexpr std::chrono::seconds kPruneAge{604800};  // 7 days

// Stores a copy of the handle in DB_REF, releasing any handle stored before, and arms one prune
// of the table that the sink runs before it stores its next record. When an earlier holder of
// the slot failed, prints "Failed to set global database reference for logger" on standard
// error and keeps what the slot had.
void set_global_db(database::Database db);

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

// When the table counts more than `max_entries` rows, deletes those older than now - 7 days.
// Returns the number of rows deleted (0 below the threshold).
database::DbResult<std::size_t> prune_logs(const database::Database& db, uint64_t max_entries,
                                           database::UtcTime now);

// Test hooks: empty the slot and forget failed holders; make the current holder of the slot, or
// of the sink's mutex, fail.
void reset_global_db_for_tests();
void fail_slot_holder_for_tests();
void fail_sink_holder_for_tests();

}  // namespace kestrin_core::gui::db_logger
