// The application's side of its database: opening it at start-up (and again later while another
// program holds a lock on it), and telling the user, once per episode, when the database log
// sink cannot store records. Runs on the UI thread; the sink's writer is only read through
// `db_logger::sink_status`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gui/database.hpp"
#include "gui/db_logger.hpp"

namespace kestrin_core::gui::state {
struct AppState;
}

namespace kestrin_core::gui::db_status {

// How long start-up waits for another program's lock before the first frame.
inline constexpr std::chrono::milliseconds kStartOpenWait{250};
// Between two attempts to open a database that another program holds locked.
inline constexpr std::chrono::milliseconds kReopenInterval{2000};

struct DbWatch {
    std::shared_ptr<database::BackgroundOpen> reopen;  // while a locked database is awaited
    uint64_t failures_told = 0;                        // sink failure episodes shown so far
    bool prune_told = false;
};

// The notice shown in the toast, the Logs window and the Database Viewer.
std::string store_notice(const std::string& cause);
// The not-available cause while a locked database is awaited.
std::string locked_cause(const database::DatabaseError& error);

// Start-up step 1: opens the database, waiting at most kStartOpenWait for another program's
// lock; on success connects the database log sink, reads the theme setting and reports a schema
// newer than this program's. A lock starts the attempts in the background; another failure is
// logged and kept as the Database Viewer's cause.
void open_at_start(
    state::AppState& state, const database::BackgroundOpen::Opener& open = [] {
        return database::Database::create(kStartOpenWait);
    });

// Once per frame: takes a database opened in the background; turns a new failure of the sink
// into a toast and a log line; puts the notice into both viewers' states; logs the prune count.
void watch(state::AppState& state);

// Whether a frame is needed to show something `watch` would take (for idle wake-ups).
bool needs_frame(const state::AppState& state);

}  // namespace kestrin_core::gui::db_status
