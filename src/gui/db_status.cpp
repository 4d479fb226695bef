/*
 * Opens the database for the UI thread and reports on the database log sink. `open_at_start` tries
 * once: on success `connect` hands the database to the sink and then stores it in the state; on a
 * lock it leaves a `BackgroundOpen` that `watch` polls each frame; on any other error `failed`
 * keeps the cause for the Database Viewer. `watch` compares the sink's failure count with
 * `DbWatch::failures_told`, so each new failure episode gives one toast and one log line, while
 * the notice text is refreshed every frame. `needs_frame` tests the same conditions without
 * changing anything.
 */
#include "gui/db_status.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "gui/state.hpp"

namespace kestrin_core::gui::db_status {

namespace {

constexpr std::string_view kLogTarget = "kestrin_core::gui::app";

// The steps after a database has opened, at start-up or later.
void connect(state::AppState& state, database::Database db) {
    KLOG_INFO("Database initialized successfully");
    // The sink gets its own copy here, before `db` is moved into the state at the end; reversing
    // the two would hand `set_global_db` a moved-from handle.
    db_logger::set_global_db(db);
    KLOG_INFO("Database logger connected");
    auto theme_dark = db.get_setting("theme_dark");
    // Only the exact word selects dark; anything else, no row or an error stays light.
    state.dark_mode =
        theme_dark.ok() && theme_dark.value().has_value() && *theme_dark.value() == "true";
    // A newer stored schema is only warned about; the database is still connected and kept.
    if (db.stored_version() > database::kSchemaVersion) {
        KLOG_WARN(
            "Database schema version {} is newer than this program's version {}; records may "
            "not be stored",
            db.stored_version(), database::kSchemaVersion);
        state.push_toast(fmt::format(
            "⚠️ The database was written by a newer version (schema {}); records may not be "
            "stored",
            db.stored_version()));
    }
    state.db = std::move(db);
    // Clearing the cause makes the Database Viewer usable again after a locked or failed open.
    state.db_viewer.unavailable_cause.reset();
}

void failed(state::AppState& state, const database::DatabaseError& error) {
    KLOG_ERROR("Failed to initialize database: {}", error.display());
    state.db_viewer.unavailable_cause = error.display();
}

}  // namespace

std::string store_notice(const std::string& cause) {
    return fmt::format(
        "⚠️ Log records are not stored in the database: {}. The log file keeps them; storing "
        "is "
        "tried again.",
        cause);
}

std::string locked_cause(const database::DatabaseError& error) {
    return fmt::format(
        "Another program holds the database locked ({}); it is opened as soon as the lock ends.",
        error.display());
}

void open_at_start(state::AppState& state, const database::BackgroundOpen::Opener& open) {
    auto db = open();
    if (db.ok()) {
        connect(state, std::move(db).value());
        return;
    }
    // Only a busy error (another program's lock) is retried; every other error ends the attempt.
    if (!db.error().is_busy()) {
        failed(state, db.error());
        return;
    }
    KLOG_WARN("Database is locked by another program, opening it when the lock ends: {}",
              db.error().display());
    state.db_viewer.unavailable_cause = locked_cause(db.error());
    // The same opener is kept, so each later attempt calls it again every kReopenInterval; `watch`
    // takes the result.
    state.db_watch.reopen = std::make_shared<database::BackgroundOpen>(open, kReopenInterval);
}

void watch(state::AppState& state) {
    DbWatch& w = state.db_watch;
    if (w.reopen) {
        // `take` yields nothing while the attempt is still pending; once it yields, `reopen` is
        // dropped so the result is handled once.
        if (auto opened = w.reopen->take()) {
            w.reopen.reset();
            if (opened->ok()) {
                connect(state, std::move(*opened).value());
            } else {
                failed(state, opened->error());
            }
            state.repaint_requested = true;
        }
    }
    const db_logger::SinkStatus status = db_logger::sink_status();
    if (!status.connected) {
        return;
    }
    std::optional<std::string> notice;
    if (status.failure) {
        notice = store_notice(*status.failure);
        // `failures` counts episodes: with failures 2 and failures_told 1, one toast and one log
        // line are produced and failures_told becomes 2, so later frames of the same episode only
        // refresh the notice.
        if (status.failures > w.failures_told) {
            w.failures_told = status.failures;
            KLOG_WARN("Log records are not stored in the database: {}", *status.failure);
            state.push_toast(*notice);
        }
    }
    // Assigned every frame, so the notice leaves both viewers as soon as the sink reports no
    // failure.
    state.db_viewer.store_notice = notice;
    state.log_viewer.store_notice = notice;
    // `pruned` appears once the connect-time prune has finished; `prune_told` keeps this to one
    // report, and a count of 0 logs nothing.
    if (status.pruned && !w.prune_told) {
        w.prune_told = true;
        if (*status.pruned > 0) {
            KLOG_INFO("Removed {} application log rows older than 7 days", *status.pruned);
        }
    }
}

bool needs_frame(const state::AppState& state) {
    const DbWatch& w = state.db_watch;
    const db_logger::SinkStatus status = db_logger::sink_status();
    const bool notice_shown = state.db_viewer.store_notice.has_value();
    // Each term matches a change `watch` would make: a pending reopen, an untold failure episode,
    // a notice that no longer matches the sink, or an unreported prune.
    return (w.reopen != nullptr) || status.failures > w.failures_told ||
           status.failure.has_value() != notice_shown || (status.pruned && !w.prune_told);
}

}  // namespace kestrin_core::gui::db_status
