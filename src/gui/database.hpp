// The application database: one SQLite connection ("localization.db" in the database directory),
// the schema with its numbered migrations, the application-log insert, delete and counts, the
// settings lookup and one list query per listed table, each row turned into a record that owns
// its values.
//
// Copies of a `Database` share one connection behind one mutex. Every operation holds that mutex
// from preparing to collecting, takes no other lock and never logs, so a thread holding it never
// re-enters the database log sink. A holder that failed (an exception escaped while it held the
// mutex) leaves the connection unusable: every later operation fails with the "locked" code.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "core/types.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrin_core::gui::database {

// A UTC date-time with nanosecond resolution.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC with the offset spelled "+00:00"; fractional seconds with 0, 3, 6 or 9 digits,
// as few as the nanoseconds need (2026-03-03T10:15:30.123456+00:00).
std::string to_rfc3339(UtcTime time);
// Any RFC 3339 offset ("Z", "+hh:mm", "-hh:mm"), converted to UTC; none when the text is not
// RFC 3339.
std::optional<UtcTime> parse_rfc3339(std::string_view text);
UtcTime utc_now();
// What a view shows of a row time.
enum class UtcFields { DateTime, DateMinutes, Date };
// "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M" or "%Y-%m-%d" of the time in UTC (seconds cut, not
// rounded).
std::string display_utc(UtcTime time, UtcFields fields = UtcFields::DateTime);

// A mutex that remembers when a holder failed: a guard destroyed while an exception is leaving
// its scope marks the mutex, and every later lock reports it.
class PoisonableMutex {
  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard();

      private:
        friend class PoisonableMutex;
        explicit Guard(PoisonableMutex* mutex);
        PoisonableMutex* mutex_;
        int exceptions_at_lock_;
    };

    // The guard, or the lock error text when an earlier holder failed (the mutex is then left
    // unlocked).
    Result<Guard, std::string> lock();
    // The same without waiting: none while another thread holds the mutex.
    std::optional<Result<Guard, std::string>> try_lock();
    // Waits on `cv` with the mutex that `guard` holds released meanwhile, up to `timeout` or
    // until `ready()`; returns ready().
    template <class Ready>
    bool wait_for(Guard& guard, std::condition_variable& cv, std::chrono::nanoseconds timeout,
                  Ready ready) {
        (void)guard;
        std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
        const bool result = cv.wait_for(held, timeout, ready);
        held.release();
        return result;
    }
    bool poisoned() const { return poisoned_.load(); }
    void clear_poison() { poisoned_.store(false); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// The text a poisoned lock reports.
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct DatabaseError {
    enum class Kind {
        EngineFailure,            // code, extended_code, optional message
        NoRows,                   // a single-row query found no row
        InvalidColumnType,        // column, column_name, storage_class
        IntegralValueOutOfRange,  // column, value
        Other,                    // message (wrong column index, text not UTF-8, NUL in path)
    };
    Kind kind = Kind::Other;
    int code = 0;           // primary result code (EngineFailure)
    int extended_code = 0;  // extended result code (EngineFailure)
    std::optional<std::string> message;
    int column = -1;
    std::string column_name;
    std::string storage_class;  // "Null", "Integer", "Real", "Text", "Blob"
    int64_t value = 0;

    static DatabaseError engine(int code, int extended_code, std::optional<std::string> message);
    static DatabaseError no_rows();
    static DatabaseError invalid_column_type(int column, std::string name,
                                             std::string storage_class);
    static DatabaseError out_of_range(int column, int64_t value);
    static DatabaseError other(std::string message);

    // The message for EngineFailure (the engine's description of the code when there is none),
    // a short description with the values otherwise.
    std::string display() const;
    // Another connection (or another thread of this one) holds the lock the operation needs;
    // the same operation may succeed later.
    bool is_busy() const;
    bool operator==(const DatabaseError&) const = default;
};

template <class T>
using DbResult = Result<T, DatabaseError>;

struct MapRecord {
    int64_t id = 0;
    std::string name;
    std::string directory_path;
    std::string map_type;
    std::optional<std::string> description;
    UtcTime created_at;
    UtcTime updated_at;
    std::optional<UtcTime> last_used_at;
    bool is_active = true;
    bool operator==(const MapRecord&) const = default;
};

struct SettingRecord {
    int64_t id = 0;
    std::string key;
    std::string value;
    std::string value_type;
    UtcTime updated_at;
    std::optional<std::string> description;
    bool operator==(const SettingRecord&) const = default;
};

struct LocalizationRunRecord {
    int64_t id = 0;
    UtcTime timestamp;
    std::optional<int64_t> map_id;
    std::optional<int64_t> image_id;
    std::optional<int64_t> input_sensor_data_id;
    std::optional<int64_t> result_pose_id;
    core::types::LocalizationQuality quality = core::types::LocalizationQuality::Unknown;
    std::optional<int64_t> processing_time_ms;
    std::vector<std::string> enabled_modules;
    std::optional<std::string> notes;
    bool operator==(const LocalizationRunRecord&) const = default;
};

struct ImageRecord {
    int64_t id = 0;
    std::string file_path;
    std::string file_name;
    int64_t file_size_bytes = 0;
    int32_t width = 0;   // pixels
    int32_t height = 0;  // pixels
    std::string format;
    double aspect_ratio = 0.0;
    UtcTime loaded_at;
    std::optional<UtcTime> last_used_at;
    std::optional<std::string> metadata_json;
    bool operator==(const ImageRecord&) const = default;
};

struct PoseRecord {
    int64_t id = 0;
    double position_x = 0.0;  // m
    double position_y = 0.0;  // m
    double position_z = 0.0;  // m
    double orientation_w = 1.0;
    double orientation_x = 0.0;
    double orientation_y = 0.0;
    double orientation_z = 0.0;
    std::vector<double> covariance;  // 36 zeros when the stored JSON does not parse
    UtcTime timestamp;
    core::types::LocalizationQuality quality = core::types::LocalizationQuality::Unknown;
    bool operator==(const PoseRecord&) const = default;
};

struct OsmDownloadRecord {
    int64_t id = 0;
    double center_lat = 0.0;  // degrees
    double center_lon = 0.0;  // degrees
    double radius_km = 0.0;
    std::string output_directory;
    UtcTime downloaded_at;
    std::optional<int32_t> feature_count;
    std::string download_status;
    std::optional<std::string> error_message;
    bool operator==(const OsmDownloadRecord&) const = default;
};

struct ApplicationLogRecord {
    int64_t id = 0;  // assigned by the engine; not written by create_log
    UtcTime timestamp;
    std::string level;  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
    std::string target;
    std::string message;
    std::optional<std::string> module;
    std::optional<std::string> thread;
    std::optional<std::string> location;
    std::optional<std::string> metadata_json;
    bool operator==(const ApplicationLogRecord&) const = default;
};

struct LogStats {
    int32_t total = 0;
    int32_t error = 0;
    int32_t warn = 0;
    int32_t info = 0;
    int32_t debug = 0;
    bool operator==(const LogStats&) const = default;
};

// A row that a list query could not turn into its record (a time that is not RFC 3339, a value
// of another storage class): its place among the rows the query returned, the stored text of
// each column (none for NULL) and why it could not be read.
struct OddRow {
    std::size_t position = 0;  // index among all rows of the query, records and odd rows
    std::vector<std::optional<std::string>> columns;
    DatabaseError error;

    // Column `col`'s stored text; "-" for NULL or a column the row does not have.
    std::string text(std::size_t col) const;
    bool operator==(const OddRow&) const = default;
};

// Calls `on_record` or `on_odd` for every row of one list query, in the query's order.
template <class Rec, class OnRecord, class OnOdd>
void for_each_row(const std::vector<Rec>& records, const std::vector<OddRow>& odd,
                  OnRecord on_record, OnOdd on_odd) {
    std::size_t next_odd = 0;
    std::size_t next_record = 0;
    for (std::size_t position = 0; position < records.size() + odd.size(); ++position) {
        if (next_odd < odd.size() && odd[next_odd].position == position) {
            on_odd(odd[next_odd++]);
        } else if (next_record < records.size()) {
            on_record(records[next_record++]);
        }
    }
}

// The newest schema version this program knows and writes.
inline constexpr int32_t kSchemaVersion = 4;
// How long an operation waits for a lock that another connection holds.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

class Database {
  public:
    // "localization.db" in the database directory of the per-user directories of
    // ("com", "vostrelle", "tamberlyn"); creates the directory and the file and brings the
    // schema up to date.
    // `open_wait` bounds the waits for another connection's lock while the file is opened and
    // migrated; afterwards every operation waits up to kBusyTimeout.
    static DbResult<Database> create(std::chrono::milliseconds open_wait = kBusyTimeout);
    // The same on a file of the caller's choice (its parent directory is created).
    static DbResult<Database> open_at(const std::filesystem::path& file,
                                      std::chrono::milliseconds open_wait = kBusyTimeout);

    // The highest version found in schema_version when the file was opened (after migrations);
    // above kSchemaVersion the file was written by a newer program.
    int32_t stored_version() const;

    // A handle on the same connection whose operations wait at most `wait` for another thread's
    // operation on the connection and for another connection's lock, and then fail with a busy
    // error (is_busy()). For the UI thread's reads.
    Database waiting_at_most(std::chrono::milliseconds wait) const;
    // The same without any wait.
    Database non_waiting() const { return waiting_at_most(std::chrono::milliseconds{0}); }

    DbResult<int64_t> create_log(const ApplicationLogRecord& record) const;
    // Deletes the rows whose timestamp text sorts before the cutoff's text.
    DbResult<std::size_t> delete_old_logs(UtcTime cutoff) const;
    // The same for at most `limit` of those rows, the oldest first, so that one call holds the
    // connection for a bounded time.
    DbResult<std::size_t> delete_old_logs_batch(UtcTime cutoff, int32_t limit) const;
    DbResult<LogStats> get_log_stats() const;
    DbResult<std::optional<std::string>> get_setting(std::string_view key) const;

    // A present limit is appended as " LIMIT n"; a negative limit returns every row.
    // Without `odd`, the first row that cannot be read ends the query with its error; with it,
    // such rows are collected there (in query order) and the query goes on.
    DbResult<std::vector<ApplicationLogRecord>> list_logs(std::optional<int32_t> limit,
                                                          std::vector<OddRow>* odd = nullptr) const;
    DbResult<std::vector<MapRecord>> list_maps(bool active_only,
                                               std::vector<OddRow>* odd = nullptr) const;
    DbResult<std::vector<ImageRecord>> list_images(std::optional<int32_t> limit,
                                                   std::vector<OddRow>* odd = nullptr) const;
    DbResult<std::vector<PoseRecord>> list_poses(std::optional<int32_t> limit,
                                                 std::vector<OddRow>* odd = nullptr) const;
    DbResult<std::vector<LocalizationRunRecord>> list_localization_runs(
        std::optional<int32_t> limit, std::vector<OddRow>* odd = nullptr) const;
    DbResult<std::vector<OsmDownloadRecord>> list_osm_downloads(
        std::optional<int32_t> limit, std::vector<OddRow>* odd = nullptr) const;
    DbResult<std::vector<SettingRecord>> list_settings(std::vector<OddRow>* odd = nullptr) const;

    // Runs `body` while holding the connection mutex; an exception leaving `body` marks the
    // connection as failed, as any holder's failure would. For tests of that path.
    template <class F>
    void run_locked_for_tests(F&& body) const {
        auto guard = conn_->mutex.lock();
        if (guard.ok()) {
            body();
        }
    }

  private:
    struct Shared {
        PoisonableMutex mutex;
        sqlite3* handle = nullptr;
        sqlite3_stmt* insert_log = nullptr;  // create_log's statement, prepared once
        int32_t stored_version = 0;          // set once while opening
        Shared() = default;
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared();
    };

    class ConnLock;

    explicit Database(std::shared_ptr<Shared> conn) : conn_(std::move(conn)) {}
    static DbResult<Database> open_file(const std::filesystem::path& file,
                                        std::chrono::milliseconds open_wait);
    DbResult<ConnLock> lock_conn() const;

    std::shared_ptr<Shared> conn_;
    // The longest wait of a UI handle; none: the connection's busy timeout.
    std::optional<std::chrono::milliseconds> max_wait_;
};

// Opens a database on a thread of its own, again every `interval` while the attempt fails
// because another connection holds a lock; the frame loop takes the outcome without waiting.
// Destruction stops the attempts and waits for the one in progress.
class BackgroundOpen {
  public:
    using Opener = std::function<DbResult<Database>()>;
    BackgroundOpen(Opener open, std::chrono::milliseconds interval);
    ~BackgroundOpen();
    BackgroundOpen(const BackgroundOpen&) = delete;
    BackgroundOpen& operator=(const BackgroundOpen&) = delete;

    // The opened database, or the error that is not a lock; none while still trying (or once
    // taken).
    std::optional<DbResult<Database>> take();

  private:
    void run(Opener open, std::chrono::milliseconds interval);

    std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stop_ = false;                       // guarded by mutex_
    std::optional<DbResult<Database>> done_;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace kestrin_core::gui::database
