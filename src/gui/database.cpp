/*
 * Wraps one SQLite connection for the GUI. It opens the per-user database file, brings its schema
 * up through a fixed list of versioned migrations, and reads or writes log, map, image, pose, run,
 * download and setting rows. A Database holds a shared connection record whose PoisonableMutex
 * serialises every operation: each public method takes it through lock_conn, prepares a Statement
 * and maps result rows with a Row reader that keeps the first failure, so a record is checked
 * once. Handles made by waiting_at_most share the same connection but give up after a bounded wait
 * instead of blocking. BackgroundOpen repeats an opener on a worker thread while the engine
 * answers busy and hands the outcome over through take. Times are stored as RFC 3339 text with a
 * +00:00 offset and read back by parse_rfc3339.
 */
#include "gui/database.hpp"

#include "core/utf8.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <date/date.h>
#include <fmt/format.h>

#include "core/json_reader.hpp"
#include "core/storage.hpp"

// This layer logs nothing (a thread holding the connection mutex must never re-enter the
// database log sink), so it declares no log target.

namespace kestrin_core::gui::database {

namespace {

using core::storage::StorageError;
using core::storage::StorageManager;

// ---------------------------------------------------------------------------------------------
// Time texts

bool parse_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    // Fails when the field would run past the end, so callers may probe fixed positions without
    // checking the length first.
    if (pos + count > text.size()) {
        return false;
    }
    // Only ASCII digits are accepted; a sign or a space fails the field. For the text "0930" with
    // count 4, value grows 0, 9, 93, 930. out is written only on success.
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Texts

// ---------------------------------------------------------------------------------------------
// Engine wrapper

DatabaseError engine_error(sqlite3* db, int rc) {
    // Prefers the connection's extended code, which carries more detail, but only when its low
    // byte matches the primary code rc. Otherwise the extended code belongs to an earlier call,
    // and rc itself is used. Example: rc 5 and extended 261 gives 261 & 0xFF = 5, so 261 is kept.
    int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    if (extended == SQLITE_OK || (extended & 0xFF) != (rc & 0xFF)) {
        extended = rc;
    }
    std::optional<std::string> message;
    if (db != nullptr) {
        message = sqlite3_errmsg(db);
    }
    // The primary code is masked to its low byte as well, so an extended rc passed in still
    // reports its primary class. A message exists only when there is a connection to ask.
    return DatabaseError::engine(rc & 0xFF, extended, std::move(message));
}

// Failures that happen before any connection exists are reported under the engine's can't-open
// code, with a text that says which step failed.
DatabaseError cannot_open(std::string message) {
    return DatabaseError::engine(SQLITE_CANTOPEN, SQLITE_CANTOPEN, std::move(message));
}

// Owns one prepared statement and finalises it on destruction; finalising a null pointer does
// nothing, so a default or moved-from Statement destructs harmlessly. Move construction empties
// the source, and assignment is deleted, so a live statement is never overwritten or finalised
// twice.
class Statement {
  public:
    Statement() = default;
    Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt_); }

    static DbResult<Statement> prepare(sqlite3* db, std::string_view sql) {
        Statement s;
        // Passing the byte length lets sql be a string_view without a trailing NUL.
        int rc =
            sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s.stmt_, nullptr);
        if (rc != SQLITE_OK) {
            return err(engine_error(db, rc));
        }
        // SQLite answers OK with a null statement when the text holds only whitespace or comments.
        // That case becomes an error, so get() is never null after a successful prepare.
        if (s.stmt_ == nullptr) {
            return err(DatabaseError::other("empty statement"));
        }
        return s;
    }

    sqlite3_stmt* get() const { return stmt_; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Binds NULL for an absent value. Otherwise it passes the text through utf8::lossy and lets SQLite
// copy it with SQLITE_TRANSIENT, because the local string dies when this returns.
DbResult<void> bind_text(sqlite3* db, sqlite3_stmt* stmt, int index,
                         const std::optional<std::string>& value) {
    int rc = SQLITE_OK;
    if (!value) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        std::string text = core::utf8::lossy(*value);
        rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) {
        return err(engine_error(db, rc));
    }
    return {};
}

// Steps a statement to its end, ignoring any rows it yields.
DbResult<void> run_to_end(sqlite3* db, sqlite3_stmt* stmt) {
    // SQLITE_ROW results are skipped, so a statement that yields rows still counts as a success
    // once it reaches DONE; any other code becomes an engine error.
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            return {};
        }
        if (rc != SQLITE_ROW) {
            return err(engine_error(db, rc));
        }
    }
}

// Prepares and runs one statement with no bound parameters; the Statement's destructor finalises
// it on every path, including failures.
DbResult<void> execute(sqlite3* db, std::string_view sql) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) {
        return err(std::move(stmt).error());
    }
    return run_to_end(db, stmt->get());
}

// Names a storage class for error texts; a type outside the five known ones also reads as "Null".
std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_NULL:
            return "Null";
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
    }
    return "Null";
}

// Reads the columns of the current row by position. The first failing read is kept and later
// reads return default values, so a record is read in column order and checked once at the end.
class Row {
  public:
    // The column count is read once here and used to reject out-of-range indexes before SQLite is
    // asked.
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt), count_(sqlite3_column_count(stmt)) {}

    bool failed() const { return error_.has_value(); }
    // Valid only after failed() returned true; it moves the stored error out.
    DatabaseError take_error() { return std::move(*error_); }

    // Required integer reads treat NULL as a wrong type: they return 0 with the error recorded.
    int64_t i64(int col) { return opt_i64(col, false).value_or(0); }
    std::optional<int64_t> opt_i64(int col) { return opt_i64(col, true); }

    int32_t i32(int col) { return opt_i32(col, false).value_or(0); }
    // Narrows the 64-bit value. Outside the int32 range, for example 3000000000, it records
    // out_of_range with the column and the value and yields none.
    std::optional<int32_t> opt_i32(int col, bool nullable = true) {
        auto v = opt_i64(col, nullable);
        if (!v) {
            return std::nullopt;
        }
        if (*v < INT32_MIN || *v > INT32_MAX) {
            fail(DatabaseError::out_of_range(col, *v));
            return std::nullopt;
        }
        return static_cast<int32_t>(*v);
    }

    // Accepts INTEGER storage as well as FLOAT, so a whole number stored in a REAL column still
    // reads, converted by sqlite3_column_double. NULL and text fail the row.
    double f64(int col) {
        int type = column_type(col);
        if (type < 0) {
            return 0.0;
        }
        if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
            wrong_type(col, type);
            return 0.0;
        }
        return sqlite3_column_double(stmt_, col);
    }

    std::string text(int col) { return opt_text(col, false).value_or(std::string()); }
    // With nullable false, NULL is reported as a wrong type. The bytes are copied out at once,
    // because the pointer from sqlite3_column_text stays valid only until the next step or
    // conversion of that column.
    std::optional<std::string> opt_text(int col, bool nullable = true) {
        int type = column_type(col);
        if (type < 0) {
            return std::nullopt;
        }
        if (type == SQLITE_NULL && nullable) {
            return std::nullopt;
        }
        if (type != SQLITE_TEXT) {
            wrong_type(col, type);
            return std::nullopt;
        }
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        int size = sqlite3_column_bytes(stmt_, col);
        // Empty text may come back as a null pointer; it is then read as the empty string.
        std::string_view view(data != nullptr ? data : "", static_cast<std::size_t>(size));
        // Invalid UTF-8 fails the row rather than being repaired, unlike raw_columns, which
        // converts lossily for display.
        if (!core::utf8::is_valid(view)) {
            fail(DatabaseError::other(fmt::format("Column {} does not hold UTF-8 text", col)));
            return std::nullopt;
        }
        return std::string(view);
    }

    // A required time column: text that is not RFC 3339 fails the row.
    UtcTime time(int col) {
        // A NULL or non-text column has already recorded its own error inside opt_text, so
        // returning the default here adds nothing more.
        auto text_value = opt_text(col, false);
        if (!text_value) {
            return UtcTime{};
        }
        auto parsed = parse_rfc3339(*text_value);
        if (!parsed) {
            // A parse failure is reported as an invalid column type named "timestamp", with the
            // stored class given as Text.
            fail(DatabaseError::invalid_column_type(col, "timestamp", "Text"));
            return UtcTime{};
        }
        return *parsed;
    }

    // An optional time column: NULL and text that does not parse both read as none.
    std::optional<UtcTime> lenient_time(int col) {
        auto text_value = opt_text(col, true);
        if (!text_value) {
            return std::nullopt;
        }
        // A parse failure records no error here, so the row still maps with the time left empty.
        return parse_rfc3339(*text_value);
    }

  private:
    // Shared by the public integer readers: nullable decides whether NULL reads as none or counts
    // as a type error.
    std::optional<int64_t> opt_i64(int col, bool nullable) {
        int type = column_type(col);
        if (type < 0) {
            return std::nullopt;
        }
        if (type == SQLITE_NULL && nullable) {
            return std::nullopt;
        }
        if (type != SQLITE_INTEGER) {
            wrong_type(col, type);
            return std::nullopt;
        }
        return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
    }

    // The column's storage class, or -1 when a read already failed or the index is wrong.
    int column_type(int col) {
        // Once an error is stored, every later read stops here and returns a default, so only the
        // first failure of a row is reported.
        if (error_) {
            return -1;
        }
        if (col < 0 || col >= count_) {
            fail(DatabaseError::other(fmt::format("Invalid column index: {}", col)));
            return -1;
        }
        return sqlite3_column_type(stmt_, col);
    }

    void wrong_type(int col, int type) {
        // The column name can be null and falls back to empty text.
        const char* name = sqlite3_column_name(stmt_, col);
        fail(DatabaseError::invalid_column_type(col, name != nullptr ? name : "",
                                                std::string(storage_class_name(type))));
    }

    // Only the first error is kept; later ones are dropped.
    void fail(DatabaseError e) {
        if (!error_) {
            error_ = std::move(e);
        }
    }

    sqlite3_stmt* stmt_;
    int count_;
    std::optional<DatabaseError> error_;
};

// The error of an operation whose connection mutex an earlier holder left poisoned.
DatabaseError poisoned_error(const std::string& text) {
    // Reported under SQLITE_LOCKED, with the lock's text in the message, so callers can tell it
    // apart from a busy timeout.
    return DatabaseError::engine(SQLITE_LOCKED, SQLITE_LOCKED,
                                 fmt::format("Failed to acquire database lock: {}", text));
}

// The stored text of every column of the current row (none for NULL).
std::vector<std::optional<std::string>> raw_columns(sqlite3_stmt* stmt) {
    // Used for rows that failed to map, so a viewer can still show what was stored. Every non-NULL
    // value, numbers included, is read as text and repaired with lossy UTF-8.
    const int count = sqlite3_column_count(stmt);
    std::vector<std::optional<std::string>> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int col = 0; col < count; ++col) {
        if (sqlite3_column_type(stmt, col) == SQLITE_NULL) {
            out.emplace_back();
            continue;
        }
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        const int size = sqlite3_column_bytes(stmt, col);
        out.emplace_back(core::utf8::lossy(
            std::string_view(data != nullptr ? data : "", static_cast<std::size_t>(size))));
    }
    return out;
}

// Prepares `sql`, steps through every row and maps each with `map(Row&)`. A row that cannot be
// mapped ends the query with its error, or, when `odd` is given, is kept there with its stored
// texts.
template <class Rec, class Map>
DbResult<std::vector<Rec>> list_query(sqlite3* db, std::string_view sql, Map map,
                                      std::vector<OddRow>* odd) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) {
        return err(std::move(stmt).error());
    }
    std::vector<Rec> out;
    // The odd list is cleared only after the statement prepared; a prepare failure leaves the
    // caller's list as it was.
    if (odd != nullptr) {
        odd->clear();
    }
    for (;;) {
        int rc = sqlite3_step(stmt->get());
        if (rc == SQLITE_DONE) {
            return out;
        }
        if (rc != SQLITE_ROW) {
            return err(engine_error(db, rc));
        }
        // A fresh Row for each step, so an error on one row never carries over into the next.
        Row row(stmt->get());
        Rec rec = map(row);
        if (row.failed()) {
            if (odd == nullptr) {
                return err(row.take_error());
            }
            // The index counts good and odd rows seen so far, so it is the row's position in the
            // query result: after 3 good rows and 1 odd one, the next odd row gets index 4.
            odd->push_back(
                OddRow{out.size() + odd->size(), raw_columns(stmt->get()), row.take_error()});
            continue;
        }
        out.push_back(std::move(rec));
    }
}

// The limit is formatted into the SQL text rather than bound as a parameter; SQLite reads a
// negative LIMIT as no upper bound.
std::string with_limit(std::string_view sql, std::optional<int32_t> limit) {
    if (!limit) {
        return std::string(sql);
    }
    return fmt::format("{} LIMIT {}", sql, *limit);
}

// First column of the first row as a 32-bit integer.
DbResult<int32_t> query_i32(sqlite3* db, std::string_view sql) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) {
        return err(std::move(stmt).error());
    }
    // Only the first row is read; further rows are ignored. A query with no rows gives no_rows,
    // and a NULL first column fails as a wrong type, which open_sequence counts as version 0 for
    // an empty table.
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) {
        return err(DatabaseError::no_rows());
    }
    if (rc != SQLITE_ROW) {
        return err(engine_error(db, rc));
    }
    Row row(stmt->get());
    int32_t value = row.i32(0);
    if (row.failed()) {
        return err(row.take_error());
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// Schema

constexpr std::string_view kCreateSchemaVersion = R"(CREATE TABLE IF NOT EXISTS schema_version (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL
))";

// Every table and index statement uses IF NOT EXISTS, so running a migration again over objects
// that already exist changes nothing.
constexpr std::string_view kCreateMaps = R"(CREATE TABLE IF NOT EXISTS maps (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    directory_path TEXT NOT NULL UNIQUE,
    map_type TEXT NOT NULL,
    description TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_used_at TEXT,
    is_active INTEGER NOT NULL DEFAULT 1
))";

constexpr std::string_view kCreateSettings = R"(CREATE TABLE IF NOT EXISTS settings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key TEXT NOT NULL UNIQUE,
    value TEXT NOT NULL,
    value_type TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    description TEXT
))";

// References are set to NULL when the referenced row is deleted; SQLite enforces this only on
// connections with foreign_keys turned on, which open_sequence does first.
constexpr std::string_view kCreateLocalizationRuns =
    R"(CREATE TABLE IF NOT EXISTS localization_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL,
    map_id INTEGER,
    image_id INTEGER,
    input_sensor_data_id INTEGER,
    result_pose_id INTEGER,
    quality TEXT NOT NULL,
    processing_time_ms INTEGER,
    enabled_modules TEXT,
    notes TEXT,
    FOREIGN KEY (map_id) REFERENCES maps(id) ON DELETE SET NULL,
    FOREIGN KEY (image_id) REFERENCES images(id) ON DELETE SET NULL,
    FOREIGN KEY (input_sensor_data_id) REFERENCES sensor_data(id) ON DELETE SET NULL,
    FOREIGN KEY (result_pose_id) REFERENCES poses(id) ON DELETE SET NULL
))";

constexpr std::string_view kCreateImages = R"(CREATE TABLE IF NOT EXISTS images (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_path TEXT NOT NULL UNIQUE,
    file_name TEXT NOT NULL,
    file_size_bytes INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    format TEXT NOT NULL,
    aspect_ratio REAL NOT NULL,
    loaded_at TEXT NOT NULL,
    last_used_at TEXT,
    metadata_json TEXT
))";

constexpr std::string_view kCreateSensorData = R"(CREATE TABLE IF NOT EXISTS sensor_data (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL,
    rf_data_json TEXT,
    magnetic_bx_ut REAL,
    magnetic_by_ut REAL,
    magnetic_bz_ut REAL,
    magnetic_timestamp TEXT,
    created_at TEXT NOT NULL
))";

constexpr std::string_view kCreatePoses = R"(CREATE TABLE IF NOT EXISTS poses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    position_x REAL NOT NULL,
    position_y REAL NOT NULL,
    position_z REAL NOT NULL,
    orientation_w REAL NOT NULL,
    orientation_x REAL NOT NULL,
    orientation_y REAL NOT NULL,
    orientation_z REAL NOT NULL,
    covariance_json TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    quality TEXT NOT NULL
))";

constexpr std::string_view kCreateOsmDownloads = R"(CREATE TABLE IF NOT EXISTS osm_downloads (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    center_lat REAL NOT NULL,
    center_lon REAL NOT NULL,
    radius_km REAL NOT NULL,
    output_directory TEXT NOT NULL,
    downloaded_at TEXT NOT NULL,
    feature_count INTEGER,
    download_status TEXT NOT NULL,
    error_message TEXT
))";

constexpr std::string_view kCreateApplicationLogs =
    R"(CREATE TABLE IF NOT EXISTS application_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL,
    level TEXT NOT NULL,
    target TEXT NOT NULL,
    message TEXT NOT NULL,
    module TEXT,
    thread TEXT,
    location TEXT,
    metadata_json TEXT
))";

// One schema version: the statements that raise a database to this version, run in order.
struct Migration {
    int version;
    std::vector<std::string_view> statements;
};

// Versions must rise in array order, because open_sequence walks this list once and applies every
// entry above the stored version.
const std::array<Migration, 4>& migrations() {
    // A function-local static, built once on first use; C++ makes that initialisation thread-safe.
    static const std::array<Migration, 4> kMigrations = {{
        {1, {kCreateMaps, kCreateSettings}},
        {2,
         {kCreateLocalizationRuns,
          "CREATE INDEX IF NOT EXISTS idx_localization_runs_timestamp ON "
          "localization_runs(timestamp)",
          "CREATE INDEX IF NOT EXISTS idx_localization_runs_map ON localization_runs(map_id)"}},
        // migration_003_file_references
        {3,
         {kCreateImages, kCreateSensorData, kCreatePoses, kCreateOsmDownloads,
          "CREATE INDEX IF NOT EXISTS idx_images_file_path ON images(file_path)",
          "CREATE INDEX IF NOT EXISTS idx_sensor_data_timestamp ON sensor_data(timestamp)",
          "CREATE INDEX IF NOT EXISTS idx_poses_timestamp ON poses(timestamp)"}},
        // migration_004_application_logs
        {4,
         {kCreateApplicationLogs,
          "CREATE INDEX IF NOT EXISTS idx_logs_timestamp ON application_logs(timestamp)",
          "CREATE INDEX IF NOT EXISTS idx_logs_level ON application_logs(level)",
          "CREATE INDEX IF NOT EXISTS idx_logs_target ON application_logs(target)",
          "CREATE INDEX IF NOT EXISTS idx_logs_timestamp_level ON "
          "application_logs(timestamp, level)"}},
    }};
    return kMigrations;
}

// The statements run one by one with no transaction around them; the first failure stops the
// migration and is returned as is.
DbResult<void> apply_migration(sqlite3* db, const Migration& m) {
    for (std::string_view sql : m.statements) {
        if (auto r = execute(db, sql); !r) {
            return r;
        }
    }
    // The version row comes last, so an interrupted migration is re-run from its start.
    auto stmt = Statement::prepare(
        db,
        fmt::format("INSERT INTO schema_version (version, applied_at) VALUES ({}, ?)", m.version));
    if (!stmt) {
        return err(std::move(stmt).error());
    }
    // applied_at is bound as a parameter, while the version number is formatted into the SQL.
    if (auto r = bind_text(db, stmt->get(), 1, to_rfc3339(utc_now())); !r) {
        return r;
    }
    return run_to_end(db, stmt->get());
}

// The opening sequence on a fresh connection: pragmas, busy timeout, version table, migrations.
// Waits at most `open_wait` for another connection's lock; returns the stored version after it.
DbResult<int32_t> open_sequence(sqlite3* db, std::chrono::milliseconds open_wait) {
    // 1. Foreign keys.
    if (auto r = execute(db, "PRAGMA foreign_keys = ON"); !r) {
        return err(std::move(r).error());
    }
    // 2. Write-ahead journal; the mode it answers and any failure are ignored.
    {
        auto stmt = Statement::prepare(db, "PRAGMA journal_mode = WAL");
        if (stmt) {
            (void)sqlite3_step(stmt->get());
        }
    }
    // 3. Busy timeout: the caller's bound while opening, 5 s from then on.
    if (int rc = sqlite3_busy_timeout(db, static_cast<int>(open_wait.count())); rc != SQLITE_OK) {
        // While migrating, the engine waits at most open_wait for another connection's lock before
        // answering busy.
        return err(engine_error(db, rc));
    }
    // 4. Version table.
    if (auto r = execute(db, kCreateSchemaVersion); !r) {
        return err(std::move(r).error());
    }
    // 5. Stored version; any failure (the NULL of an empty table included) counts as 0.
    auto stored = query_i32(db, "SELECT MAX(version) FROM schema_version");
    // Example: an empty table gives MAX NULL, the integer read fails, version becomes 0, and all
    // four migrations run.
    int32_t version = stored.ok() ? stored.value() : 0;
    // 6. Fall through from the stored version.
    for (const Migration& m : migrations()) {
        // A stored version of 2 runs only migrations 3 and 4; a version at or above 4 runs none.
        if (version < m.version) {
            if (auto r = apply_migration(db, m); !r) {
                return err(std::move(r).error());
            }
        }
    }
    // Puts back the normal busy timeout after migrating, so open_wait bounds only the opening
    // itself.
    if (int rc = sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
        rc != SQLITE_OK) {
        return err(engine_error(db, rc));
    }
    // The reported version is the larger of the version read before migrating and kSchemaVersion,
    // so a file that already records a higher number keeps it.
    return std::max(version, kSchemaVersion);
}

// ---------------------------------------------------------------------------------------------
// Row records

std::vector<std::string> split_modules(const std::optional<std::string>& text) {
    // Splits at every comma without trimming. NULL gives no modules, empty text gives one empty
    // entry, and "a,,b" gives three entries with an empty middle one.
    std::vector<std::string> out;
    if (!text) {
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text->find(',', start);
        if (comma == std::string::npos) {
            out.push_back(text->substr(start));
            return out;
        }
        out.push_back(text->substr(start, comma - start));
        start = comma + 1;
    }
}

// Text that is not a JSON array of numbers gives 36 zeros; a parsed array keeps whatever length it
// has.
std::vector<double> parse_covariance(const std::string& text) {
    auto parsed = core::json_reader::parse<std::vector<double>>(text);
    if (!parsed) {
        return std::vector<double>(36, 0.0);
    }
    return std::move(parsed).value();
}

// Column indexes follow the CREATE TABLE order, because the list queries use SELECT *; each reader
// reads in column order so the Row reader's first failure is the earliest column.
ApplicationLogRecord read_log(Row& row) {
    ApplicationLogRecord r;
    r.id = row.i64(0);
    r.timestamp = row.time(1);
    r.level = row.text(2);
    r.target = row.text(3);
    r.message = row.text(4);
    r.module = row.opt_text(5);
    r.thread = row.opt_text(6);
    r.location = row.opt_text(7);
    r.metadata_json = row.opt_text(8);
    return r;
}

// last_used_at is read leniently, so a bad value there reads as none rather than turning the whole
// map into an odd row; created_at and updated_at are strict.
MapRecord read_map(Row& row) {
    MapRecord r;
    r.id = row.i64(0);
    r.name = row.text(1);
    r.directory_path = row.text(2);
    r.map_type = row.text(3);
    r.description = row.opt_text(4);
    r.created_at = row.time(5);
    r.updated_at = row.time(6);
    r.last_used_at = row.lenient_time(7);
    // Any nonzero integer counts as active; NULL fails the row.
    r.is_active = row.i32(8) != 0;
    return r;
}

ImageRecord read_image(Row& row) {
    ImageRecord r;
    r.id = row.i64(0);
    r.file_path = row.text(1);
    r.file_name = row.text(2);
    r.file_size_bytes = row.i64(3);
    r.width = row.i32(4);
    r.height = row.i32(5);
    r.format = row.text(6);
    r.aspect_ratio = row.f64(7);
    r.loaded_at = row.time(8);
    r.last_used_at = row.lenient_time(9);
    r.metadata_json = row.opt_text(10);
    return r;
}

PoseRecord read_pose(Row& row) {
    PoseRecord r;
    r.id = row.i64(0);
    r.position_x = row.f64(1);
    r.position_y = row.f64(2);
    r.position_z = row.f64(3);
    r.orientation_w = row.f64(4);
    r.orientation_x = row.f64(5);
    r.orientation_y = row.f64(6);
    r.orientation_z = row.f64(7);
    std::string covariance = row.text(8);
    // The JSON is parsed only while the row is still good; after a failure text() returns empty
    // and the covariance keeps its default.
    if (!row.failed()) {
        r.covariance = parse_covariance(covariance);
    }
    r.timestamp = row.time(9);
    // After an earlier failure the text is empty; the row's error is still reported by list_query.
    r.quality = core::types::quality_from_text(row.text(10));
    return r;
}

LocalizationRunRecord read_run(Row& row) {
    LocalizationRunRecord r;
    r.id = row.i64(0);
    r.timestamp = row.time(1);
    r.map_id = row.opt_i64(2);
    r.image_id = row.opt_i64(3);
    r.input_sensor_data_id = row.opt_i64(4);
    r.result_pose_id = row.opt_i64(5);
    r.quality = core::types::quality_from_text(row.text(6));
    r.processing_time_ms = row.opt_i64(7);
    // The module list is stored as one comma-separated text.
    r.enabled_modules = split_modules(row.opt_text(8));
    r.notes = row.opt_text(9);
    return r;
}

OsmDownloadRecord read_osm_download(Row& row) {
    OsmDownloadRecord r;
    r.id = row.i64(0);
    r.center_lat = row.f64(1);
    r.center_lon = row.f64(2);
    r.radius_km = row.f64(3);
    r.output_directory = row.text(4);
    r.downloaded_at = row.time(5);
    // feature_count is nullable and narrowed to 32 bits, with values outside that range failing
    // the row.
    r.feature_count = row.opt_i32(6);
    r.download_status = row.text(7);
    r.error_message = row.opt_text(8);
    return r;
}

SettingRecord read_setting(Row& row) {
    SettingRecord r;
    r.id = row.i64(0);
    r.key = row.text(1);
    r.value = row.text(2);
    r.value_type = row.text(3);
    r.updated_at = row.time(4);
    r.description = row.opt_text(5);
    return r;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Times

std::string to_rfc3339(UtcTime time) {
    // Splits the time into a day and a time of day; date::floor rounds toward the past, so a time
    // before the epoch still gets a non-negative time of day.
    auto day = date::floor<date::days>(time);
    date::year_month_day ymd{day};
    date::hh_mm_ss<std::chrono::nanoseconds> hms{time - day};
    // The fraction uses the fewest of 3, 6 or 9 digits that hold it exactly: 250000000 ns gives
    // ".250", 1500000 ns gives ".001500", and zero gives no fraction.
    auto ns = hms.subseconds().count();
    std::string fraction;
    if (ns == 0) {
        // whole seconds: no fraction
    } else if (ns % 1000000 == 0) {
        fraction = fmt::format(".{:03}", ns / 1000000);
    } else if (ns % 1000 == 0) {
        fraction = fmt::format(".{:06}", ns / 1000);
    } else {
        fraction = fmt::format(".{:09}", ns);
    }
    // Always ends in +00:00 rather than Z; parse_rfc3339 reads both.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count(), fraction);
}

// Prints the requested fields in UTC with no zone suffix; DateTime and any other value fall
// through to the full form with seconds.
std::string display_utc(UtcTime time, UtcFields fields) {
    const auto day = date::floor<date::days>(time);
    const date::year_month_day ymd{day};
    // Seconds are floored, so a fraction never rounds the shown time up.
    const date::hh_mm_ss<std::chrono::seconds> hms{date::floor<std::chrono::seconds>(time - day)};
    const auto y = static_cast<int>(ymd.year());
    const auto mo = static_cast<unsigned>(ymd.month());
    const auto d = static_cast<unsigned>(ymd.day());
    switch (fields) {
        case UtcFields::Date:
            return fmt::format("{:04}-{:02}-{:02}", y, mo, d);
        case UtcFields::DateMinutes:
            return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", y, mo, d, hms.hours().count(),
                               hms.minutes().count());
        case UtcFields::DateTime:
            break;
    }
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

std::optional<UtcTime> parse_rfc3339(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm); "t" or a blank may stand for "T".
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The fixed prefix is 19 characters. The year is read before the size check, which is harmless
    // because parse_digits checks its own bounds; the size check then guards the separator
    // indexing.
    if (!parse_digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' ||
        !parse_digits(t, 5, 2, month) || t[7] != '-' || !parse_digits(t, 8, 2, day) ||
        (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !parse_digits(t, 11, 2, hour) ||
        t[13] != ':' || !parse_digits(t, 14, 2, minute) || t[16] != ':' ||
        !parse_digits(t, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t pos = 19;
    int64_t nanos = 0;
    // Any number of fraction digits is accepted but only the first nine count: ".5" is padded to
    // 500000000 ns, and ".1234567891" keeps 123456789.
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            if (digits < 9) {
                nanos = nanos * 10 + (t[pos] - '0');
            }
            ++digits;
            ++pos;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        for (std::size_t d = digits; d < 9; ++d) {
            nanos *= 10;
        }
    }
    // A zone is required; a time without Z or an offset is rejected.
    if (pos >= t.size()) {
        return std::nullopt;
    }
    int offset_minutes = 0;
    if (t[pos] == 'Z' || t[pos] == 'z') {
        ++pos;
    } else if (t[pos] == '+' || t[pos] == '-') {
        int oh = 0, om = 0;
        // The offset must be exactly hh:mm with hours up to 23 and minutes up to 59; "+5:00" or
        // "+0500" fails.
        if (!parse_digits(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' ||
            !parse_digits(t, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // "+02:00" gives 120 minutes, subtracted below, so 10:00+02:00 becomes 08:00 UTC; a minus
        // sign adds the minutes instead.
        offset_minutes = (oh * 60 + om) * (t[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Any text after the zone fails the whole parse.
    if (pos != t.size()) {
        return std::nullopt;
    }
    // ymd.ok() rejects impossible days, such as the 31st of a 30-day month, after the fields are
    // assembled.
    date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                             date::day{static_cast<unsigned>(day)}};
    // A leap second (:60) is accepted as RFC 3339 allows it and lands on the next second.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    UtcTime local = date::sys_days{ymd} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                    std::chrono::seconds{second} + std::chrono::nanoseconds{nanos};
    return local - std::chrono::minutes{offset_minutes};
}

// Cast to nanoseconds, so stored times keep the same precision whatever the system clock's own
// period is.
UtcTime utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// -------------------------------------------------------------------------------------------------
// PoisonableMutex

PoisonableMutex::Guard::Guard(PoisonableMutex* mutex)
    : mutex_(mutex), exceptions_at_lock_(std::uncaught_exceptions()) {}

// The moved-from guard gets a null mutex, so only one guard ever unlocks.
PoisonableMutex::Guard::Guard(Guard&& other) noexcept
    : mutex_(std::exchange(other.mutex_, nullptr)),
      exceptions_at_lock_(other.exceptions_at_lock_) {}

// A guard whose mutex is null, after a move, does nothing on destruction.
PoisonableMutex::Guard::~Guard() {
    if (mutex_ == nullptr) {
        return;
    }
    // More exceptions in flight than when the lock was taken: this holder is failing.
    if (std::uncaught_exceptions() > exceptions_at_lock_) {
        mutex_->poisoned_.store(true);
    }
    mutex_->mutex_.unlock();
}

// Three outcomes: none while another holder has the mutex, an error when it is poisoned (released
// again at once), or a guard that holds it.
std::optional<Result<PoisonableMutex::Guard, std::string>> PoisonableMutex::try_lock() {
    if (!mutex_.try_lock()) {
        return std::nullopt;
    }
    if (poisoned_.load()) {
        mutex_.unlock();
        return Result<Guard, std::string>(err(std::string(kPoisonedLockText)));
    }
    return Result<Guard, std::string>(Guard(this));
}

// Blocks until the mutex is free; a poisoned mutex is released at once and reported with
// kPoisonedLockText.
Result<PoisonableMutex::Guard, std::string> PoisonableMutex::lock() {
    mutex_.lock();
    if (poisoned_.load()) {
        mutex_.unlock();
        return err(std::string(kPoisonedLockText));
    }
    return Guard(this);
}

// -------------------------------------------------------------------------------------------------
// DatabaseError

DatabaseError DatabaseError::engine(int code, int extended_code,
                                    std::optional<std::string> message) {
    DatabaseError e;
    e.kind = Kind::EngineFailure;
    e.code = code;
    e.extended_code = extended_code;
    e.message = std::move(message);
    return e;
}

DatabaseError DatabaseError::no_rows() {
    DatabaseError e;
    e.kind = Kind::NoRows;
    return e;
}

DatabaseError DatabaseError::invalid_column_type(int column, std::string name,
                                                 std::string storage_class) {
    DatabaseError e;
    e.kind = Kind::InvalidColumnType;
    e.column = column;
    e.column_name = std::move(name);
    e.storage_class = std::move(storage_class);
    return e;
}

DatabaseError DatabaseError::out_of_range(int column, int64_t value) {
    DatabaseError e;
    e.kind = Kind::IntegralValueOutOfRange;
    e.column = column;
    e.value = value;
    return e;
}

DatabaseError DatabaseError::other(std::string message) {
    DatabaseError e;
    e.kind = Kind::Other;
    e.message = std::move(message);
    return e;
}

// Engine failures prefer the connection's message and otherwise ask SQLite for the text of the
// extended code.
std::string DatabaseError::display() const {
    switch (kind) {
        case Kind::EngineFailure:
            if (message) {
                return *message;
            }
            return sqlite3_errstr(extended_code);
        case Kind::NoRows:
            return "Query returned no rows";
        case Kind::InvalidColumnType:
            return fmt::format("Invalid column type {} at index: {}, name: {}", storage_class,
                               column, column_name);
        case Kind::IntegralValueOutOfRange:
            return fmt::format("Integer {} out of range at index {}", value, column);
        case Kind::Other:
            return message.value_or("Database error");
    }
    return "Database error";
}

// Only the primary busy code counts; a timed-out lock_conn also reports it, and BackgroundOpen
// retries on it.
bool DatabaseError::is_busy() const {
    return kind == Kind::EngineFailure && code == SQLITE_BUSY;
}

// Renders a stored column for display: an index past the row's columns or a NULL value both show
// as "-".
std::string OddRow::text(std::size_t col) const {
    if (col >= columns.size() || !columns[col]) {
        return "-";
    }
    return *columns[col];
}

// -------------------------------------------------------------------------------------------------
// Database

Database::Shared::~Shared() {
    // The cached insert statement is finalised before the connection closes; with a statement
    // still open, sqlite3_close_v2 would defer the close.
    sqlite3_finalize(insert_log);
    sqlite3_close_v2(handle);
}

// Opens the database in its fixed place inside the per-user database directory, creating that
// directory first; each failing step is reported as a can't-open error naming the step.
DbResult<Database> Database::create(std::chrono::milliseconds open_wait) {
    // 1. Per-user directories.
    auto storage = StorageManager::create();
    if (!storage) {
        return err(cannot_open("Failed to initialize storage: " + storage.error().display()));
    }
    // 2. The file path.
    auto dir = storage->database_dir();
    if (!dir) {
        return err(cannot_open("Failed to get database path: " + dir.error().display()));
    }
    std::filesystem::path file = dir.value() / "localization.db";
    // 3. The directory, with all parents.
    auto dir_again = storage->database_dir();
    if (!dir_again) {
        return err(cannot_open("Failed to get database directory: " + dir_again.error().display()));
    }
    if (auto made = storage->ensure_dir(dir_again.value()); !made) {
        return err(cannot_open("Failed to create db directory: " + made.error().display()));
    }
    // 4.-5. Open and bring the schema up to date.
    return open_file(file, open_wait);
}

DbResult<Database> Database::open_at(const std::filesystem::path& file,
                                     std::chrono::milliseconds open_wait) {
    // A bare file name has no parent; it is opened relative to the working directory and no
    // directory is created.
    if (file.has_parent_path()) {
        auto storage = StorageManager::from_parts(std::nullopt, std::nullopt);
        if (auto made = storage.ensure_dir(file.parent_path()); !made) {
            return err(cannot_open("Failed to create db directory: " + made.error().display()));
        }
    }
    return open_file(file, open_wait);
}

DbResult<Database> Database::open_file(const std::filesystem::path& file,
                                       std::chrono::milliseconds open_wait) {
    std::string path = file.string();
    // c_str would cut the path at an embedded NUL and open a different file, so such a path is
    // rejected.
    if (path.find('\0') != std::string::npos) {
        return err(DatabaseError::other("The database path contains a NUL byte"));
    }
    sqlite3* handle = nullptr;
    // The connection runs without the engine's own mutex: the handle's mutex serialises it.
    int rc = sqlite3_open_v2(
        path.c_str(), &handle,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    // SQLite may hand back a handle even on failure; it carries the error message and is closed
    // here, and sqlite3_close_v2 accepts null.
    if (rc != SQLITE_OK) {
        DatabaseError e = engine_error(handle, rc);
        sqlite3_close_v2(handle);
        return err(std::move(e));
    }
    // Extended result codes make later calls return detailed codes, which engine_error masks back
    // to the primary class.
    sqlite3_extended_result_codes(handle, 1);
    auto shared = std::make_shared<Shared>();
    shared->handle = handle;
    {
        // Migrations run under the connection mutex; on any failure below, the shared record's
        // destructor closes the handle.
        auto guard = shared->mutex.lock();
        if (!guard) {
            return err(poisoned_error(guard.error()));
        }
        auto version = open_sequence(handle, open_wait);
        if (!version) {
            return err(std::move(version).error());
        }
        shared->stored_version = version.value();
    }
    return Database(std::move(shared));
}

// The connection mutex held for one operation. A UI handle also lowers the engine's busy timeout
// to its own wait for the operation and puts it back before the mutex is released.
class Database::ConnLock {
  public:
    // restore is true only for handles with a bounded wait.
    ConnLock(PoisonableMutex::Guard guard, sqlite3* db, bool restore)
        : guard_(std::move(guard)), db_(db), restore_(restore) {}
    // The moved-from lock no longer restores, so the timeout is reset exactly once.
    ConnLock(ConnLock&& other) noexcept
        : guard_(std::move(other.guard_)),
          db_(other.db_),
          restore_(std::exchange(other.restore_, false)) {}
    ConnLock& operator=(ConnLock&&) = delete;
    // The destructor body runs before guard_ is destroyed, so the timeout is put back while the
    // mutex is still held.
    ~ConnLock() {
        if (restore_) {
            sqlite3_busy_timeout(db_, static_cast<int>(kBusyTimeout.count()));
        }
    }
    sqlite3* db() const { return db_; }

  private:
    PoisonableMutex::Guard guard_;
    sqlite3* db_;
    bool restore_;
};

// Handles without a bounded wait block on lock() until the mutex is free.
DbResult<Database::ConnLock> Database::lock_conn() const {
    if (!max_wait_) {
        auto guard = conn_->mutex.lock();
        if (!guard) {
            return err(poisoned_error(guard.error()));
        }
        return ConnLock(std::move(guard).value(), conn_->handle, false);
    }
    // Another thread's operation: try again every millisecond until the wait is over.
    const auto deadline = std::chrono::steady_clock::now() + *max_wait_;
    std::optional<Result<PoisonableMutex::Guard, std::string>> guard;
    for (;;) {
        if (auto attempt = conn_->mutex.try_lock()) {
            guard.emplace(std::move(*attempt));
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    // Running out of time is reported as SQLITE_BUSY, so is_busy is true for the caller.
    if (!guard) {
        return err(DatabaseError::engine(SQLITE_BUSY, SQLITE_BUSY,
                                         std::string("database is busy with another operation")));
    }
    if (!*guard) {
        return err(poisoned_error(guard->error()));
    }
    // The engine's own busy wait takes the same bound, so a lock held by another connection also
    // stops the wait after max_wait.
    sqlite3_busy_timeout(conn_->handle, static_cast<int>(max_wait_->count()));
    return ConnLock(std::move(*guard).value(), conn_->handle, true);
}

// Locks the connection for one operation; a failed earlier holder makes every operation fail.
#define KESTRIN_LOCK_CONN(guard_name)              \
    auto guard_name = lock_conn();                 \
    if (!guard_name) {                             \
        return err(std::move(guard_name).error()); \
    }                                              \
    sqlite3* db = guard_name->db()

// The insert statement is prepared once and cached in the shared record, reused by every handle
// under the mutex.
DbResult<int64_t> Database::create_log(const ApplicationLogRecord& record) const {
    KESTRIN_LOCK_CONN(guard);
    if (conn_->insert_log == nullptr) {
        constexpr std::string_view kInsert =
            "INSERT INTO application_logs (timestamp, level, target, message, module, thread, "
            "location, metadata_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
        int rc = sqlite3_prepare_v2(db, kInsert.data(), static_cast<int>(kInsert.size()),
                                    &conn_->insert_log, nullptr);
        if (rc != SQLITE_OK) {
            // A failed prepare leaves the cache null, so the next call tries to prepare again.
            sqlite3_finalize(std::exchange(conn_->insert_log, nullptr));
            return err(engine_error(db, rc));
        }
    }
    sqlite3_stmt* stmt = conn_->insert_log;
    // Reset and cleared bindings before each use, so nothing from the previous row is left behind.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // The order matches the eight placeholders; only the timestamp is converted, to RFC 3339 text.
    const std::optional<std::string> texts[] = {to_rfc3339(record.timestamp),
                                                record.level,
                                                record.target,
                                                record.message,
                                                record.module,
                                                record.thread,
                                                record.location,
                                                record.metadata_json};
    for (int i = 0; i < 8; ++i) {
        if (auto r = bind_text(db, stmt, i + 1, texts[i]); !r) {
            sqlite3_reset(stmt);
            return err(std::move(r).error());
        }
    }
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        DatabaseError e = engine_error(db, rc);
        sqlite3_reset(stmt);
        return err(std::move(e));
    }
    // Every path resets the statement, so the cached one is left ready for the next call.
    sqlite3_reset(stmt);
    // The row id of this connection's last insert, read while the mutex is still held so no other
    // insert can intervene.
    return static_cast<int64_t>(sqlite3_last_insert_rowid(db));
}

// The cutoff is compared as text with the stored timestamps, so the order relies on both being
// written by to_rfc3339.
DbResult<std::size_t> Database::delete_old_logs(UtcTime cutoff) const {
    KESTRIN_LOCK_CONN(guard);
    auto stmt = Statement::prepare(db, "DELETE FROM application_logs WHERE timestamp < ?");
    if (!stmt) {
        return err(std::move(stmt).error());
    }
    if (auto r = bind_text(db, stmt->get(), 1, to_rfc3339(cutoff)); !r) {
        return err(std::move(r).error());
    }
    if (auto r = run_to_end(db, stmt->get()); !r) {
        return err(std::move(r).error());
    }
    // sqlite3_changes gives the number of rows this statement deleted.
    return static_cast<std::size_t>(sqlite3_changes(db));
}

// Deletes at most limit of the oldest rows older than the cutoff, so one call does a bounded
// amount of work while it holds the connection.
DbResult<std::size_t> Database::delete_old_logs_batch(UtcTime cutoff, int32_t limit) const {
    KESTRIN_LOCK_CONN(guard);
    auto stmt = Statement::prepare(
        db,
        "DELETE FROM application_logs WHERE id IN (SELECT id FROM application_logs WHERE "
        "timestamp < ? ORDER BY timestamp LIMIT ?)");
    if (!stmt) {
        return err(std::move(stmt).error());
    }
    if (auto r = bind_text(db, stmt->get(), 1, to_rfc3339(cutoff)); !r) {
        return err(std::move(r).error());
    }
    if (int rc = sqlite3_bind_int(stmt->get(), 2, limit); rc != SQLITE_OK) {
        return err(engine_error(db, rc));
    }
    if (auto r = run_to_end(db, stmt->get()); !r) {
        return err(std::move(r).error());
    }
    return static_cast<std::size_t>(sqlite3_changes(db));
}

// The version recorded while opening; it does not change afterwards.
int32_t Database::stored_version() const {
    return conn_->stored_version;
}

// The copy shares the connection and its mutex; only the wait differs, so the caller gets an
// answer or a busy error within that time.
Database Database::waiting_at_most(std::chrono::milliseconds wait) const {
    Database copy(conn_);
    copy.max_wait_ = wait;
    return copy;
}

// Five COUNT queries run under one lock hold; levels other than the four named add to total only.
// Any failing count fails the whole call.
DbResult<LogStats> Database::get_log_stats() const {
    KESTRIN_LOCK_CONN(guard);
    constexpr std::string_view kCount = "SELECT COUNT(*) FROM application_logs";
    LogStats stats;
    const std::pair<std::string_view, int32_t*> queries[] = {
        {"", &stats.total},
        {" WHERE level = 'ERROR'", &stats.error},
        {" WHERE level = 'WARN'", &stats.warn},
        {" WHERE level = 'INFO'", &stats.info},
        {" WHERE level = 'DEBUG'", &stats.debug},
    };
    for (const auto& [where, slot] : queries) {
        auto count = query_i32(db, fmt::format("{}{}", kCount, where));
        if (!count) {
            return err(std::move(count).error());
        }
        *slot = count.value();
    }
    return stats;
}

// A missing key gives an empty optional rather than an error; a value that is not valid UTF-8 text
// fails.
DbResult<std::optional<std::string>> Database::get_setting(std::string_view key) const {
    KESTRIN_LOCK_CONN(guard);
    auto stmt = Statement::prepare(db, "SELECT value FROM settings WHERE key = ?");
    if (!stmt) {
        return err(std::move(stmt).error());
    }
    if (auto r = bind_text(db, stmt->get(), 1, std::string(key)); !r) {
        return err(std::move(r).error());
    }
    int rc = sqlite3_step(stmt->get());
    if (rc == SQLITE_DONE) {
        return std::optional<std::string>();
    }
    if (rc != SQLITE_ROW) {
        return err(engine_error(db, rc));
    }
    Row row(stmt->get());
    std::string value = row.text(0);
    if (row.failed()) {
        return err(row.take_error());
    }
    return std::optional<std::string>(std::move(value));
}

// Newest first; a limit keeps only that many of the newest rows, and odd collects unreadable rows
// instead of failing the list.
DbResult<std::vector<ApplicationLogRecord>> Database::list_logs(std::optional<int32_t> limit,
                                                                std::vector<OddRow>* odd) const {
    KESTRIN_LOCK_CONN(guard);
    return list_query<ApplicationLogRecord>(
        db, with_limit("SELECT * FROM application_logs ORDER BY timestamp DESC", limit), read_log,
        odd);
}

DbResult<std::vector<MapRecord>> Database::list_maps(bool active_only,
                                                     std::vector<OddRow>* odd) const {
    KESTRIN_LOCK_CONN(guard);
    // Maps never used come after used ones, as SQLite sorts NULL last in descending order; ties
    // fall back to updated_at.
    std::string_view sql =
        active_only
            ? "SELECT * FROM maps WHERE is_active = 1 ORDER BY last_used_at DESC, updated_at DESC"
            : "SELECT * FROM maps ORDER BY last_used_at DESC, updated_at DESC";
    return list_query<MapRecord>(db, sql, read_map, odd);
}

DbResult<std::vector<ImageRecord>> Database::list_images(std::optional<int32_t> limit,
                                                         std::vector<OddRow>* odd) const {
    KESTRIN_LOCK_CONN(guard);
    return list_query<ImageRecord>(
        db, with_limit("SELECT * FROM images ORDER BY loaded_at DESC", limit), read_image, odd);
}

DbResult<std::vector<PoseRecord>> Database::list_poses(std::optional<int32_t> limit,
                                                       std::vector<OddRow>* odd) const {
    KESTRIN_LOCK_CONN(guard);
    return list_query<PoseRecord>(
        db, with_limit("SELECT * FROM poses ORDER BY timestamp DESC", limit), read_pose, odd);
}

DbResult<std::vector<LocalizationRunRecord>> Database::list_localization_runs(
    std::optional<int32_t> limit, std::vector<OddRow>* odd) const {
    KESTRIN_LOCK_CONN(guard);
    return list_query<LocalizationRunRecord>(
        db, with_limit("SELECT * FROM localization_runs ORDER BY timestamp DESC", limit), read_run,
        odd);
}

DbResult<std::vector<OsmDownloadRecord>> Database::list_osm_downloads(
    std::optional<int32_t> limit, std::vector<OddRow>* odd) const {
    KESTRIN_LOCK_CONN(guard);
    return list_query<OsmDownloadRecord>(
        db, with_limit("SELECT * FROM osm_downloads ORDER BY downloaded_at DESC", limit),
        read_osm_download, odd);
}

DbResult<std::vector<SettingRecord>> Database::list_settings(std::vector<OddRow>* odd) const {
    KESTRIN_LOCK_CONN(guard);
    // Settings in key order, with no limit.
    return list_query<SettingRecord>(db, "SELECT * FROM settings ORDER BY key", read_setting, odd);
}

#undef KESTRIN_LOCK_CONN

// -------------------------------------------------------------------------------------------------
// BackgroundOpen

BackgroundOpen::BackgroundOpen(Opener open, std::chrono::milliseconds interval)
    : thread_(
          [this, open = std::move(open), interval]() mutable { run(std::move(open), interval); }) {}

// Sets the stop flag under the mutex and wakes the wait, then joins; an open call in progress
// finishes first and its result is dropped.
BackgroundOpen::~BackgroundOpen() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    thread_.join();
}

// Never blocks: while the worker holds the mutex it returns none for now. A finished result is
// handed out once and then cleared.
std::optional<DbResult<Database>> BackgroundOpen::take() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !done_) {
        return std::nullopt;
    }
    return std::exchange(done_, std::nullopt);
}

// Only a busy error is retried; a success or any other error is stored and ends the thread.
// Between attempts it waits interval, returning early once stop is set.
void BackgroundOpen::run(Opener open, std::chrono::milliseconds interval) {
    for (;;) {
        auto opened = open();
        std::unique_lock lock(mutex_);
        // Checked after the open, so a result that arrives during destruction is dropped instead
        // of stored.
        if (stop_) {
            return;
        }
        if (opened.ok() || !opened.error().is_busy()) {
            done_ = std::move(opened);
            return;
        }
        if (stop_cv_.wait_for(lock, interval, [this] { return stop_; })) {
            return;
        }
    }
}

}  // namespace kestrin_core::gui::database
