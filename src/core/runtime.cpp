#include "core/runtime.hpp"

#include <algorithm>
#include <iterator>
#include <random>
#include <system_error>

#include "core/log.hpp"

namespace kestrin_core::core::runtime {

constexpr std::string_view kLogTarget = "kestrin_core::core::runtime";

namespace {

// Lets other threads resume tasks on one io_context only while it lives. A waker posts under
// the gate's lock and the context closes the gate as it shuts down, so the destroying thread
// waits for a post in progress and no post comes after it.
class WakeGate : public asio::execution_context::service {
  public:
    struct State {
        std::mutex mutex;
        bool open = true;
    };
    static inline asio::execution_context::id id;
    explicit WakeGate(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}
    std::shared_ptr<State> state() const { return state_; }

  private:
    void shutdown() override {
        std::lock_guard lock(state_->mutex);
        state_->open = false;
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <class Work>
std::shared_ptr<WakeGate::State> gate_of(const Work& work) {
    return asio::use_service<WakeGate>(asio::query(work.get_executor(), asio::execution::context))
        .state();
}

// Resumes a task that waits on another thread's runtime. The work guard goes along and is
// released there: released here, after the post, it could reach into a runtime that has
// already finished the task and been destroyed.
template <class Work, class F>
void post_to_waiter(const std::shared_ptr<WakeGate::State>& gate, Work work, F resume) {
    std::lock_guard lock(gate->mutex);
    if (!gate->open) {
        // The waiting task's runtime is gone (a misuse: such tasks must not outlive it). Its
        // frame can neither run nor be destroyed without that runtime, so it is left as is.
        KLOG_ERROR("A waiting task outlived its runtime and was abandoned");
        static_cast<void>(new std::pair<Work, F>(std::move(work), std::move(resume)));
        return;
    }
    auto ex = work.get_executor();
    asio::post(ex, [w = std::move(work), f = std::move(resume)]() mutable {
        w.reset();
        std::move(f)();
    });
}

}  // namespace

namespace detail {

void log_detached_failure(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        KLOG_ERROR("Detached task failed: {}", ex.what());
    } catch (...) {
        KLOG_ERROR("Detached task failed: unknown exception");
    }
}

bool random_bit() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return (engine() & 1U) != 0;
}

BlockingThreads::BlockingThreads(asio::execution_context& ctx)
    : asio::execution_context::service(ctx) {}

BlockingThreads::~BlockingThreads() {
    join_all();
}

void BlockingThreads::start(std::function<void()> work, std::function<void()> hand_back) {
    std::vector<Helper> done;
    auto stage = std::make_shared<std::atomic<Stage>>(Stage::Working);
    {
        std::lock_guard lock(mutex_);
        // Helpers past their work have at most the hand-back left, so joining them waits only
        // for that; whatever the scheduling, a runtime that awaits one call at a time keeps one.
        auto split = std::partition(threads_.begin(), threads_.end(), [](const Helper& h) {
            return h.stage->load() == Stage::Working;
        });
        std::move(split, threads_.end(), std::back_inserter(done));
        threads_.erase(split, threads_.end());
        threads_.push_back(
            Helper{std::thread([work = std::move(work), hand_back = std::move(hand_back), stage] {
                       work();
                       stage->store(Stage::HandingBack);
                       hand_back();
                       stage->store(Stage::Ended);
                   }),
                   stage});
    }
    for (auto& h : done) {
        h.thread.join();
    }
}

void BlockingThreads::shutdown() {
    join_all();
}

std::size_t BlockingThreads::helper_count() {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t BlockingThreads::finished_count() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(threads_.begin(), threads_.end(),
                      [](const Helper& h) { return h.stage->load() == Stage::Ended; }));
}

void BlockingThreads::join_all() {
    std::vector<Helper> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& h : threads) {
        if (h.thread.joinable()) {
            h.thread.join();
        }
    }
}

void WatchShared::notify_all() {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex);
        woken.swap(waiters);
    }
    for (auto& w : woken) {
        if (!w->claimed.exchange(true)) {
            w->complete(std::error_code{});
        }
    }
}

Task<void> WatchShared::wait_past(uint64_t seen) {
    auto self = shared_from_this();
    auto initiation = [self, seen](auto handler) {
        using H = decltype(handler);
        struct Impl : Waiter {
            explicit Impl(H h)
                : handler(std::move(h)),
                  work(asio::make_work_guard(handler)),
                  gate(gate_of(work)),
                  slot(asio::get_associated_cancellation_slot(handler)) {}
            void complete(std::error_code ec) override {
                // The slot belongs to the waiting runtime's thread: clear it there, then resume.
                post_to_waiter(gate, std::move(work),
                               [h = std::move(handler), s = slot, ec]() mutable {
                                   if (s.is_connected()) {
                                       s.clear();
                                   }
                                   std::move(h)(ec);
                               });
            }
            H handler;
            asio::executor_work_guard<asio::associated_executor_t<H>> work;
            std::shared_ptr<WakeGate::State> gate;
            asio::cancellation_slot slot;
        };
        auto waiter = std::make_shared<Impl>(std::move(handler));
        bool ready = false;
        {
            std::lock_guard lock(self->mutex);
            if (self->version != seen || self->closed) {
                ready = true;
            } else {
                self->waiters.push_back(waiter);
            }
        }
        if (ready) {
            waiter->claimed = true;
            waiter->complete(std::error_code{});
            return;
        }
        if (waiter->slot.is_connected()) {
            std::weak_ptr<Impl> weak = waiter;
            waiter->slot.assign([weak, state = self](asio::cancellation_type) {
                auto w = weak.lock();
                if (!w || w->claimed.exchange(true)) {
                    return;
                }
                {
                    std::lock_guard lock(state->mutex);
                    std::erase(state->waiters, std::static_pointer_cast<Waiter>(w));
                }
                w->complete(asio::error::operation_aborted);
            });
        }
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
        std::move(initiation), asio::use_awaitable);
}

}  // namespace detail

Result<Runtime, std::string> Runtime::build() {
    try {
        return Runtime(std::make_unique<asio::io_context>(1));
    } catch (const std::exception& e) {
        return err(std::string(e.what()));
    }
}

void Runtime::drive_until(const bool& done) {
    if (ctx_->stopped()) {
        ctx_->restart();
    }
    while (!done) {
        if (ctx_->run_one() == 0) {
            // Stopped from outside while the task was pending: carry on driving it.
            ctx_->restart();
        }
    }
}

void Runtime::run() {
    auto guard = asio::make_work_guard(*ctx_);
    if (ctx_->stopped()) {
        ctx_->restart();
    }
    ctx_->run();
}

void Runtime::run_for(std::chrono::steady_clock::duration d) {
    auto guard = asio::make_work_guard(*ctx_);
    if (ctx_->stopped()) {
        ctx_->restart();
    }
    ctx_->run_for(d);
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<std::size_t> race(Task<void> a, Task<void> b) {
    using namespace asio::experimental::awaitable_operators;
    // The combined wait is bound to a name first: g++ 12 mishandles non-trivial temporaries
    // inside co_await expressions.
    if (detail::random_bit()) {
        auto both = std::move(b) || std::move(a);
        auto r = co_await std::move(both);
        co_return r.index() == 0 ? 1 : 0;
    }
    auto both = std::move(a) || std::move(b);
    auto r = co_await std::move(both);
    co_return r.index();
}

// ---- AsyncMutex ----

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    {
        std::lock_guard lock(mutex_);
        if (!locked_) {
            locked_ = true;
            co_return Guard(this);
        }
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            using H = decltype(handler);
            struct Impl : Waiter {
                explicit Impl(H h)
                    : handler(std::move(h)),
                      work(asio::make_work_guard(handler)),
                      gate(gate_of(work)) {}
                void resume() override {
                    post_to_waiter(gate, std::move(work),
                                   [h = std::move(handler)]() mutable { std::move(h)(); });
                }
                H handler;
                asio::executor_work_guard<asio::associated_executor_t<H>> work;
                std::shared_ptr<WakeGate::State> gate;
            };
            auto waiter = std::make_unique<Impl>(std::move(handler));
            std::unique_ptr<Waiter> ready;
            {
                std::lock_guard lock(mutex_);
                if (!locked_) {
                    // Freed between the first check and here.
                    locked_ = true;
                    ready = std::move(waiter);
                } else {
                    waiters_.push_back(std::move(waiter));
                }
            }
            if (ready) {
                ready->resume();
            }
        },
        asio::use_awaitable);
    // The unlocking side handed the mutex over to this task without clearing `locked_`.
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) {
        return std::nullopt;
    }
    locked_ = true;
    return Guard(this);
}

void AsyncMutex::unlock() {
    std::unique_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next->resume();
}

}  // namespace kestrin_core::core::runtime
