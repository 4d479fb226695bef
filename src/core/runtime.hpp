// The single-threaded asynchronous runtime that the map download and prefetch work runs on.
//
// One `Runtime` per worker thread: it owns one `asio::io_context` and is driven only by the
// thread that created it. Tasks are C++20 coroutines (`Task<T>` = `asio::awaitable<T>`).
//
//   auto rt = Runtime::build();                 // Result<Runtime, std::string>
//   if (!rt) { /* "Failed to create runtime: " + rt.error() */ }
//   int v = rt->block_on(compute());           // runs the context until the task is done
//   rt->spawn(background());                    // detached; runs while the runtime runs
//   rt->run();                                  // runs until stop() (a service thread)
//
// Inside a task:
//   co_await sleep_for(std::chrono::milliseconds(100));       // timer, never a blocking sleep
//   auto r = co_await run_blocking([] { return read(); });     // blocking work on a helper thread,
//                                                              // resumed on this runtime's thread
//   size_t first = co_await race(sleep_for(1s), rx.changed()); // 0 or 1: which wait ended first;
//                                                              // the other one is cancelled
//
// Watch signal (any thread may send; each receiver awaits on its own runtime):
//   auto [tx, rx] = make_watch(false);
//   tx.send(true);                        // from anywhere
//   bool alive = co_await rx.changed();   // true: a value not yet seen; false: sender gone
//   bool v = rx.borrow();
//
// Mutexes shared by several threads' runtimes: `AsyncMutex`. `co_await m.lock()` yields the
// task (never the thread) while another holder has it and returns an RAII guard. Guards may be
// held across co_await; waiters are served in arrival order. A waiting lock() cannot be
// cancelled, so do not put it into `race`. Plain `std::mutex` is still fine for sections that
// never suspend.
//
// Lifetimes: a task suspended in `lock()` or `changed()` must not outlive its runtime (drive it to
// its end with block_on, or keep the runtime running, as the worker threads do).
//
// g++ 12: never write a lambda or another object with a destructor as a temporary inside a
// co_await expression (`co_await run_blocking([x] {...})`); bind it to a local first and move it
// in. Such temporaries are destroyed twice. Coroutine lambdas take their data as parameters, not
// captures: the closure dies before the coroutine ends.
//
// Exceptions: a task that throws rethrows from `block_on`; a detached task that throws is logged
// at error level and dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/result.hpp"

namespace kestrin_core::core::runtime {

template <class T = void>
using Task = asio::awaitable<T>;

namespace detail {
// Logs a detached task's escaped exception (the runtime's only log line).
void log_detached_failure(std::exception_ptr e);
bool random_bit();

// Keeps track of the helper threads of `run_blocking` on one io_context and joins them when the
// context shuts down, before its pending handlers are destroyed.
class BlockingThreads : public asio::execution_context::service {
  public:
    static inline asio::execution_context::id id;
    explicit BlockingThreads(asio::execution_context& ctx);
    ~BlockingThreads() override;
    // Runs `work`, then `hand_back` (which queues the result on the runtime), on a new thread.
    void start(std::function<void()> work, std::function<void()> hand_back);
    // Helpers not yet joined (running, or finished since the last start).
    std::size_t helper_count();
    // Helpers that have ended but are not joined yet.
    std::size_t finished_count();

  private:
    enum class Stage { Working, HandingBack, Ended };
    struct Helper {
        std::thread thread;
        std::shared_ptr<std::atomic<Stage>> stage;
    };
    void shutdown() override;
    void join_all();
    std::mutex mutex_;
    // Finished helpers are joined when the next one starts, so a runtime that lives as long as
    // the program keeps at most the helpers still running.
    std::vector<Helper> threads_;
};
}  // namespace detail

class Runtime {
  public:
    // Builds the io_context; fails with the system's error text.
    static Result<Runtime, std::string> build();

    Runtime(Runtime&&) noexcept = default;
    Runtime& operator=(Runtime&&) noexcept = default;
    ~Runtime() = default;

    asio::io_context& context() { return *ctx_; }
    asio::any_io_executor executor() { return ctx_->get_executor(); }

    // Runs the context on this thread until `task` has finished; returns its value or rethrows
    // its exception. Detached tasks make progress meanwhile and stay pending afterwards.
    template <class T>
    T block_on(Task<T> task) {
        Slot<T> value;
        std::exception_ptr failure;
        bool done = false;
        auto guard = asio::make_work_guard(*ctx_);
        // Wrapped so that T need not be default-constructible (co_spawn's value handler needs it).
        asio::co_spawn(*ctx_, store_into(std::move(task), value), [&](std::exception_ptr e) {
            failure = e;
            done = true;
        });
        drive_until(done);
        if (failure) {
            std::rethrow_exception(failure);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*value);
        }
    }

    // Starts a detached task on this runtime.
    template <class T>
    void spawn(Task<T> task) {
        spawn_on(executor(), std::move(task));
    }

    // Runs the context until stop() is called (from any thread).
    void run();
    // Runs the context for at most `d` (tests and short-lived threads).
    void run_for(std::chrono::steady_clock::duration d);
    void stop() { ctx_->stop(); }

    // Detached task on any executor (the current task's `co_await asio::this_coro::executor`).
    template <class T>
    static void spawn_on(const asio::any_io_executor& ex, Task<T> task) {
        asio::co_spawn(ex, discard_value(std::move(task)), [](std::exception_ptr e) {
            if (e) {
                detail::log_detached_failure(e);
            }
        });
    }

  private:
    explicit Runtime(std::unique_ptr<asio::io_context> ctx) : ctx_(std::move(ctx)) {}
    void drive_until(const bool& done);

    template <class T>
    using Slot = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;
    template <class T>
    static Task<void> store_into(Task<T> t, Slot<T>& out) {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
            out.emplace();
        } else {
            out.emplace(co_await std::move(t));
        }
    }
    template <class T>
    static Task<void> discard_value(Task<T> t) {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(t);
        } else {
            (void)co_await std::move(t);
        }
    }

    std::unique_ptr<asio::io_context> ctx_;
};

// Waits on the current runtime's timer.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs `f` (copyable) on a helper thread and resumes the awaiting task on its own runtime's thread
// with the result (or the exception `f` threw). The runtime's thread keeps serving other tasks
// meanwhile.
template <class F>
auto run_blocking(F f) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    // The call's state is shared by this frame, the helper and the queued completion, so
    // whichever of them goes last frees it: the runtime (and this frame with it) may be
    // destroyed while the helper still works, and the helper never touches the frame.
    struct Call {
        explicit Call(F fn_in) : fn(std::move(fn_in)) {}
        F fn;
        std::exception_ptr failure;
        std::optional<Slot> result;
    };
    auto call = std::make_shared<Call>(std::move(f));
    auto ex = co_await asio::this_coro::executor;
    auto* threads =
        &asio::use_service<detail::BlockingThreads>(asio::query(ex, asio::execution::context));
    const auto* call_ref = &call;
    const auto* ex_ref = &ex;
    // Bound to a name, not a temporary inside the co_await expression, and owning nothing (plain
    // pointers to this frame, used only while the wait starts): g++ 12 may destroy such objects
    // twice.
    auto initiation = [threads, call_ref, ex_ref](auto handler) {
        auto work = asio::make_work_guard(*ex_ref);
        auto shared_handler = std::make_shared<decltype(handler)>(std::move(handler));
        auto compute = [c = *call_ref] {
            try {
                if constexpr (std::is_void_v<R>) {
                    c->fn();
                    c->result.emplace();
                } else {
                    c->result.emplace(c->fn());
                }
            } catch (...) {
                c->failure = std::current_exception();
            }
        };
        // Queued on the runtime, which joins this helper before it drops queued work.
        auto hand_back = [c = *call_ref, shared_handler, work = std::move(work)]() mutable {
            auto target = work.get_executor();
            asio::post(target, [h = std::move(shared_handler), c]() mutable {
                (*h)(c->failure, std::move(c->result));
            });
            work.reset();
        };
        threads->start(std::move(compute), std::move(hand_back));
    };
    std::optional<Slot> out =
        co_await asio::async_initiate<decltype(asio::use_awaitable),
                                      void(std::exception_ptr, std::optional<Slot>)>(
            std::move(initiation), asio::use_awaitable);
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*out);
    }
}

// Races two waits: returns 0 when `a` ended first, 1 when `b` did; the other is cancelled and
// awaited. Which one is started first is chosen at random on each call. An exception of the
// winner is rethrown.
Task<std::size_t> race(Task<void> a, Task<void> b);

// ---- watch-style signal ----

namespace detail {
// The part of a watch signal that does not depend on the value type. Waiters are plain
// handlers (no Asio object outlives its runtime here): a send posts each one back to the
// runtime it waits on.
struct WatchShared : std::enable_shared_from_this<WatchShared> {
    struct Waiter {
        virtual ~Waiter() = default;
        // Posts the waiting task back with `ec`; only the side that claimed the waiter calls it.
        virtual void complete(std::error_code ec) = 0;
        std::atomic<bool> claimed{false};
    };
    std::mutex mutex;
    uint64_t version = 0;
    bool closed = false;
    std::vector<std::shared_ptr<Waiter>> waiters;

    void notify_all();
    // Completes when `version` differs from `seen` or the signal is closed; a cancelled wait
    // fails with operation_aborted.
    Task<void> wait_past(uint64_t seen);
};

template <class T>
struct WatchState : WatchShared {
    T value;
    explicit WatchState(T v) : value(std::move(v)) {}
};
}  // namespace detail

template <class T>
class WatchReceiver;

// The sending side. Copies share the one signal; the signal closes when the last copy goes.
template <class T>
class WatchSender {
  public:
    void send(T value) const {
        {
            std::lock_guard lock(state_->mutex);
            state_->value = std::move(value);
            ++state_->version;
        }
        state_->notify_all();
    }
    T borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    WatchReceiver<T> subscribe() const;

  private:
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
    struct Closer {
        explicit Closer(std::shared_ptr<detail::WatchState<T>> s) : state(std::move(s)) {}
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;
        std::shared_ptr<detail::WatchState<T>> state;
        ~Closer() {
            {
                std::lock_guard lock(state->mutex);
                state->closed = true;
            }
            state->notify_all();
        }
    };
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s)
        : state_(s), closer_(std::make_shared<Closer>(std::move(s))) {}
    std::shared_ptr<detail::WatchState<T>> state_;
    std::shared_ptr<Closer> closer_;
};

// One receiving side. It remembers the last version it saw; use it from one runtime at a time.
template <class T>
class WatchReceiver {
  public:
    T borrow() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Completes when the value changed since this receiver last looked (true), or when every
    // sender is gone and nothing new is left to see (false). Cancellable (usable in `race`).
    Task<bool> changed() {
        for (;;) {
            bool ready = false;
            {
                std::lock_guard lock(state_->mutex);
                ready = state_->version != seen_ || state_->closed;
            }
            if (ready) {
                // Resumed from the runtime even now, so that the result reaches the awaiting
                // task in the same step as it is taken (no queued hand-over a race could drop).
                auto ex = co_await asio::this_coro::executor;
                co_await asio::post(ex, asio::use_awaitable);
            } else {
                co_await state_->wait_past(seen_);
            }
            // A wait whose result nobody will take (the losing side of a race) may still resume
            // as if it had succeeded: it leaves the change for the next wait.
            auto cancel = co_await asio::this_coro::cancellation_state;
            if (cancel.cancelled() != asio::cancellation_type::none) {
                throw std::system_error(asio::error::operation_aborted);
            }
            std::lock_guard lock(state_->mutex);
            if (state_->version != seen_) {
                seen_ = state_->version;
                co_return true;
            }
            if (state_->closed) {
                co_return false;
            }
        }
    }

  private:
    friend class WatchSender<T>;
    template <class U>
    friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> s, uint64_t seen)
        : state_(std::move(s)), seen_(seen) {}
    std::shared_ptr<detail::WatchState<T>> state_;
    uint64_t seen_ = 0;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    WatchSender<T> tx(state);
    WatchReceiver<T> rx(state, 0);
    return {std::move(tx), std::move(rx)};
}

// ---- mutex shared across runtimes ----

class AsyncMutex {
  public:
    class Guard {
      public:
        Guard() = default;
        Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
        Guard& operator=(Guard&& o) noexcept {
            if (this != &o) {
                release();
                m_ = std::exchange(o.m_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (m_ != nullptr) {
                std::exchange(m_, nullptr)->unlock();
            }
        }
        bool owns_lock() const { return m_ != nullptr; }

      private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* m) : m_(m) {}
        AsyncMutex* m_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Suspends the task (not the thread) until the mutex is free; never cancelled.
    Task<Guard> lock();
    // Takes the mutex when it is free right now.
    std::optional<Guard> try_lock();

  private:
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void resume() = 0;  // posts the waiting task back to its own runtime
    };
    void unlock();

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::unique_ptr<Waiter>> waiters_;
};

// A value behind an AsyncMutex, shared by reference-counted handles.
template <class T>
class Shared {
    struct Cell {
        explicit Cell(T v) : value(std::move(v)) {}
        AsyncMutex mutex;
        T value;
    };

  public:
    class Locked {
      public:
        T& operator*() { return cell_->value; }
        T* operator->() { return &cell_->value; }

      private:
        friend class Shared;
        Locked(std::shared_ptr<Cell> c, AsyncMutex::Guard g)
            : cell_(std::move(c)), guard_(std::move(g)) {}
        std::shared_ptr<Cell> cell_;  // declared first: outlives the guard
        AsyncMutex::Guard guard_;
    };

    explicit Shared(T value = T{}) : cell_(std::make_shared<Cell>(std::move(value))) {}
    Task<Locked> lock() const {
        auto cell = cell_;
        auto guard = co_await cell->mutex.lock();
        co_return Locked(std::move(cell), std::move(guard));
    }

  private:
    std::shared_ptr<Cell> cell_;
};

}  // namespace kestrin_core::core::runtime
