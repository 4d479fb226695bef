#include "gui/db_logger.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

// The sink emits no records of its own (it would re-enter itself), so it declares no log target.

namespace kestrin_core::gui::db_logger {

namespace {

using database::Database;
using database::PoisonableMutex;

// The sink's own copy of the application's handle, behind the sink's mutex.
struct SinkDb {
    explicit SinkDb(Database database) : db(std::move(database)) {}
    PoisonableMutex mutex;
    Database db;
    bool prune_pending = true;  // guarded by mutex
};

// DB_REF: filled by set_global_db, never emptied outside tests.
struct Slot {
    PoisonableMutex mutex;
    std::shared_ptr<SinkDb> db;  // guarded by mutex
};

// Never destroyed: detached threads may log while the process exits.
Slot& db_ref() {
    static Slot* slot = new Slot();
    return *slot;
}

void fail_holder(PoisonableMutex& mutex) {
    try {
        auto guard = mutex.lock();
        if (guard) {
            throw std::runtime_error("holder failed");
        }
    } catch (const std::runtime_error&) {
        // the guard went while the exception was in flight: the mutex now reports it
    }
}

}  // namespace

void set_global_db(Database db) {
    auto fresh = std::make_shared<SinkDb>(std::move(db));
    Slot& slot = db_ref();
    auto guard = slot.mutex.lock();
    if (!guard) {
        std::fputs("Failed to set global database reference for logger\n", stderr);
        return;
    }
    slot.db = std::move(fresh);
}

DbLogger::DbLogger(core::log::LevelFilter level, logger::SinkFormat config, uint64_t max_entries)
    : config_(std::move(config)), level_(level), max_entries_(max_entries) {}

bool DbLogger::enabled(core::log::Level level, std::string_view) const {
    return static_cast<int>(level) <= static_cast<int>(level_);
}

void DbLogger::log(const core::log::Record& record) {
    // 1. Level only: records of every target are stored.
    if (!enabled(record.level, record.target)) {
        return;
    }
    try {
        // 2. The slot; a failed holder or no database drops the record.
        Slot& slot = db_ref();
        auto slot_guard = slot.mutex.lock();
        if (!slot_guard || !slot.db) {
            return;
        }
        // 3. The sink's mutex around its Database.
        SinkDb& sink_db = *slot.db;
        auto sink_guard = sink_db.mutex.lock();
        if (!sink_guard) {
            return;
        }
        // Once per connected database, before its first stored record.
        if (sink_db.prune_pending) {
            sink_db.prune_pending = false;
            (void)prune_logs(sink_db.db, max_entries_, database::utc_now());
        }
        // 4. One insert; its outcome only concerns this record.
        (void)sink_db.db.create_log(make_row(record, database::utc_now()));
        // 5. The guards release the sink's mutex, then the slot.
    } catch (...) {
        // A logging call never fails its caller; a lock held here is now marked as failed.
    }
}

database::ApplicationLogRecord make_row(const core::log::Record& record, database::UtcTime now) {
    database::ApplicationLogRecord row;
    row.timestamp = now;
    row.level = std::string(core::log::level_name(record.level));
    row.target = std::string(record.target);
    row.message = std::string(record.message);
    if (record.thread_name) {
        row.thread = std::string(*record.thread_name);
    }
    if (record.file != nullptr) {
        row.location = record.line ? fmt::format("{}:{}", record.file, *record.line)
                                   : std::string(record.file);
    }
    return row;
}

database::DbResult<std::size_t> prune_logs(const Database& db, uint64_t max_entries,
                                           database::UtcTime now) {
    auto stats = db.get_log_stats();
    if (!stats) {
        return err(std::move(stats).error());
    }
    if (static_cast<uint64_t>(std::max<int32_t>(stats->total, 0)) <= max_entries) {
        return std::size_t{0};
    }
    return db.delete_old_logs(now - kPruneAge);
}

void reset_global_db_for_tests() {
    Slot& slot = db_ref();
    slot.mutex.clear_poison();
    auto guard = slot.mutex.lock();
    if (guard) {
        slot.db.reset();
    }
}

void fail_slot_holder_for_tests() {
    fail_holder(db_ref().mutex);
}

void fail_sink_holder_for_tests() {
    std::shared_ptr<SinkDb> current;
    {
        Slot& slot = db_ref();
        auto guard = slot.mutex.lock();
        if (guard) {
            current = slot.db;
        }
    }
    if (current) {
        fail_holder(current->mutex);
    }
}

}  // namespace kestrin_core::gui::db_logger
