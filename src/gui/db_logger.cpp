#include "gui/db_logger.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

// The sink emits no records of its own (it would re-enter itself), so it declares no log target.

namespace kestrin_core::gui::db_logger {

namespace {

using database::ApplicationLogRecord;
using database::Database;
using database::PoisonableMutex;

// Rows the writer takes from the queue at a time.
constexpr std::size_t kWriteBatch = 256;
// The writer's idle wait between checks of its stop flag, when nothing wakes it.
constexpr std::chrono::milliseconds kIdleWait{1000};

enum class Prune { NotArmed, Armed, Counting, Deleting, Done };

// The retention rule's two steps. Whether the table counts more than `max_entries` rows (only
// then are old rows deleted)...
database::DbResult<bool> over_limit(const Database& db, uint64_t max_entries) {
    auto stats = db.get_log_stats();
    if (!stats) {
        return err(std::move(stats).error());
    }
    return static_cast<uint64_t>(std::max<int32_t>(stats->total, 0)) > max_entries;
}

// ... and one batch of the rows older than 7 days: the number deleted, and whether that was the
// last batch.
database::DbResult<std::pair<std::size_t, bool>> delete_old_batch(const Database& db,
                                                                  database::UtcTime now) {
    auto removed = db.delete_old_logs_batch(now - kPruneAge, kPruneBatch);
    if (!removed) {
        return err(std::move(removed).error());
    }
    return std::pair{removed.value(), removed.value() < static_cast<std::size_t>(kPruneBatch)};
}

// One connected database: the sink's mutex around the queue, the status and the writer's
// bookkeeping, and the writer thread that stores the queued rows.
class SinkDb {
  public:
    explicit SinkDb(Database database) : db_(std::move(database)), writer_([this] { run(); }) {}
    SinkDb(const SinkDb&) = delete;
    SinkDb& operator=(const SinkDb&) = delete;

    // The writer stores what it still holds (giving up at the first failed write), then stops.
    ~SinkDb() {
        stop_.store(true);
        // Taking the mutex, poisoned or not, orders the flag before the writer's next check.
        (void)mutex.lock();
        wake_.notify_all();
        writer_.join();
    }

    // Called by `log` with the sink's mutex held.
    void push(PoisonableMutex::Guard& guard, ApplicationLogRecord row, uint64_t max_entries) {
        if (prune_ == Prune::NotArmed) {
            prune_ = Prune::Armed;
            prune_max_ = max_entries;
        }
        // A full queue: wait while the writer keeps storing rows, not while it waits for a lock.
        while (pending() >= kQueueCapacity && !stalled_ && !stop_.load() && !write_stuck()) {
            mutex.wait_for(guard, room_, kFullWait, [this] {
                return pending() < kQueueCapacity || stop_.load() || stalled_;
            });
        }
        if (pending() >= kQueueCapacity || stop_.load()) {
            ++status_.lost;
            fail(fmt::format("{} records were dropped: {} were already waiting to be stored",
                             status_.lost, kQueueCapacity));
            return;
        }
        queue_.push_back(std::move(row));
        wake_.notify_one();
    }

    // Called with the sink's mutex held.
    SinkStatus status() const {
        SinkStatus s = status_;
        s.connected = true;
        s.queued = pending();
        return s;
    }

    // Called with the sink's mutex held.
    bool wait_idle(PoisonableMutex::Guard& guard, std::chrono::milliseconds timeout) {
        return mutex.wait_for(guard, idle_, timeout, [this] { return idle(); });
    }

    PoisonableMutex mutex;  // the sink's mutex

  private:
    std::size_t pending() const { return queue_.size() + in_flight_; }

    static int64_t steady_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The writer's current insert has waited longer than kStallAfter: a lock, most likely.
    bool write_stuck() const {
        const int64_t started = write_started_.load();
        return started != 0 &&
               steady_ns() - started >
                   std::chrono::duration_cast<std::chrono::nanoseconds>(kStallAfter).count();
    }
    bool pruning() const { return prune_ != Prune::NotArmed && prune_ != Prune::Done; }
    bool idle() const { return (pending() == 0 || writer_done_) && !pruning(); }

    // A new failure episode starts when storing worked (or had not failed) until now.
    void fail(std::string cause) {
        if (!status_.failure) {
            ++status_.failures;
        }
        status_.failure = std::move(cause);
    }

    // The writer thread:
    // 1. take up to kWriteBatch rows from the front of the queue (or wait for some);
    // 2. store them in order until one fails;
    // 3. give back the rows not stored, at the front, and note the outcome in the status;
    // 4. one prune step (count, or delete one batch) when the prune is armed;
    // 5. after a failure, pause before the next try; once stopping, give up instead.
    void run() {
        std::vector<ApplicationLogRecord> batch;
        std::chrono::milliseconds pause{0};
        for (;;) {
            Prune prune_step = Prune::NotArmed;
            uint64_t prune_max = 0;
            {
                auto guard = mutex.lock();
                if (!guard) {
                    return;  // an earlier holder failed: the queue cannot be trusted
                }
                if (pause.count() > 0) {
                    mutex.wait_for(*guard, wake_, pause, [this] { return stop_.load(); });
                }
                while (!stop_.load() && queue_.empty() && !pruning()) {
                    mutex.wait_for(*guard, wake_, kIdleWait,
                                   [this] { return stop_.load() || !queue_.empty() || pruning(); });
                }
                if (stop_.load() && (pause.count() > 0 || queue_.empty())) {
                    status_.lost += queue_.size();
                    queue_.clear();
                    writer_done_ = true;
                    idle_.notify_all();
                    room_.notify_all();
                    return;
                }
                // 1.
                const std::size_t n = std::min(kWriteBatch, queue_.size());
                batch.assign(std::make_move_iterator(queue_.begin()),
                             std::make_move_iterator(queue_.begin() + static_cast<long>(n)));
                queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
                in_flight_ = n;
                if (prune_ == Prune::Armed || prune_ == Prune::Counting) {
                    prune_ = Prune::Counting;
                    prune_step = Prune::Counting;
                    prune_max = prune_max_;
                } else if (prune_ == Prune::Deleting) {
                    prune_step = Prune::Deleting;
                }
            }
            // 4. The count comes first: the table as the sink found it decides.
            std::optional<std::size_t> deleted;
            bool prune_finished = false;
            std::optional<database::DatabaseError> prune_error;
            if (prune_step == Prune::Counting) {
                auto over = over_limit(db_, prune_max);
                if (!over) {
                    prune_error = std::move(over).error();
                } else if (!over.value()) {
                    prune_finished = true;
                } else {
                    prune_step = Prune::Deleting;
                }
            }
            // 2.
            std::size_t written = 0;
            std::optional<database::DatabaseError> error;
            for (; written < batch.size(); ++written) {
                write_started_.store(steady_ns());
                auto id = db_.create_log(batch[written]);
                write_started_.store(0);
                if (!id) {
                    error = std::move(id).error();
                    break;
                }
            }
            // 4. (deletes after the batch is stored)
            if (!error && !prune_error && prune_step == Prune::Deleting) {
                auto removed = delete_old_batch(db_, database::utc_now());
                if (!removed) {
                    prune_error = std::move(removed).error();
                } else {
                    std::tie(deleted, prune_finished) = removed.value();
                }
            }
            // 3.
            auto guard = mutex.lock();
            if (!guard) {
                return;
            }
            status_.stored += written;
            queue_.insert(queue_.begin(),
                          std::make_move_iterator(batch.begin() + static_cast<long>(written)),
                          std::make_move_iterator(batch.end()));
            batch.clear();
            in_flight_ = 0;
            if (prune_step == Prune::Deleting && !prune_error && !error) {
                prune_ = Prune::Deleting;
                pruned_ += deleted.value_or(0);
            }
            if (prune_finished) {
                prune_ = Prune::Done;
                status_.pruned = pruned_;
            }
            const std::optional<database::DatabaseError>& failed = error ? error : prune_error;
            if (!failed) {
                status_.busy = false;
                stalled_ = false;
                pause = std::chrono::milliseconds{0};
                // Storing works again: the next failure is news to the user.
                if (written > 0 || prune_step != Prune::NotArmed) {
                    status_.failure.reset();
                }
            } else if (failed->is_busy()) {
                status_.busy = true;
                stalled_ = true;
                pause = kBusyPause;
            } else {
                status_.busy = false;
                stalled_ = true;
                fail(failed->display());
                pause = kRetryPause;
            }
            room_.notify_all();
            if (idle()) {
                idle_.notify_all();
            }
        }
    }

    Database db_;
    // Guarded by `mutex`:
    std::deque<ApplicationLogRecord> queue_;
    std::size_t in_flight_ = 0;  // rows taken by the writer and not yet given back
    bool stalled_ = false;       // the last write failed: a full queue drops at once
    bool writer_done_ = false;
    Prune prune_ = Prune::NotArmed;
    uint64_t prune_max_ = 0;
    std::size_t pruned_ = 0;
    SinkStatus status_;

    std::atomic<bool> stop_{false};
    std::atomic<int64_t> write_started_{0};  // steady ns when the current insert began; 0: none
    std::condition_variable wake_;           // rows or a prune for the writer, or stop
    std::condition_variable room_;           // the queue has room again
    std::condition_variable idle_;           // nothing queued, nothing being written or pruned
    std::thread writer_;                     // last: started once everything above exists
};

// DB_REF: filled by set_global_db, never emptied outside tests and process exit.
struct Slot {
    PoisonableMutex mutex;
    std::shared_ptr<SinkDb> db;  // guarded by mutex
};

// Never destroyed: detached threads may log while the process exits.
Slot& db_ref() {
    static Slot* slot = new Slot();
    return *slot;
}

// Empties the slot; the writer of what it held stores its rows and stops outside the slot lock.
void empty_slot() {
    std::shared_ptr<SinkDb> held;
    {
        Slot& slot = db_ref();
        auto guard = slot.mutex.lock();
        if (guard) {
            held = std::move(slot.db);
        }
    }
}

// The database in the slot, taken under the slot lock.
std::shared_ptr<SinkDb> current_db() {
    Slot& slot = db_ref();
    auto guard = slot.mutex.lock();
    return guard ? slot.db : nullptr;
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
    // At exit the writer stores what is queued before the engine and the heap go.
    static const bool stop_at_exit = [] {
        std::atexit([] { empty_slot(); });
        return true;
    }();
    (void)stop_at_exit;
    Slot& slot = db_ref();
    std::shared_ptr<SinkDb> previous;
    {
        auto guard = slot.mutex.lock();
        if (!guard) {
            std::fputs("Failed to set global database reference for logger\n", stderr);
            return;
        }
        previous = std::exchange(slot.db, std::make_shared<SinkDb>(std::move(db)));
    }
    // `previous` goes here: its writer stores its rows, with no lock of the slot held.
}

SinkStatus sink_status() {
    std::shared_ptr<SinkDb> current = current_db();
    if (!current) {
        return SinkStatus{};
    }
    auto guard = current->mutex.lock();
    if (!guard) {
        SinkStatus s;
        s.connected = true;
        s.failure = "the database log sink failed";
        s.failures = 1;
        return s;
    }
    return current->status();
}

bool wait_until_stored(std::chrono::milliseconds timeout) {
    std::shared_ptr<SinkDb> current = current_db();
    if (!current) {
        return true;
    }
    auto guard = current->mutex.lock();
    // A failed holder of the sink's mutex: nothing more will be stored.
    return !guard || current->wait_idle(*guard, timeout);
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
        // 3. The sink's mutex around its queue.
        SinkDb& sink_db = *slot.db;
        auto sink_guard = sink_db.mutex.lock();
        if (!sink_guard) {
            return;
        }
        // 4. Queue the row; the writer stores it.
        sink_db.push(*sink_guard, make_row(record, database::utc_now()), max_entries_);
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
    auto over = over_limit(db, max_entries);
    if (!over) {
        return err(std::move(over).error());
    }
    std::size_t total = 0;
    for (bool last = !over.value(); !last;) {
        auto removed = delete_old_batch(db, now);
        if (!removed) {
            return err(std::move(removed).error());
        }
        total += removed.value().first;
        last = removed.value().second;
    }
    return total;
}

void reset_global_db_for_tests() {
    db_ref().mutex.clear_poison();
    empty_slot();
}

void fail_slot_holder_for_tests() {
    fail_holder(db_ref().mutex);
}

void fail_sink_holder_for_tests() {
    std::shared_ptr<SinkDb> current = current_db();
    if (current) {
        fail_holder(current->mutex);
    }
}

}  // namespace kestrin_core::gui::db_logger
