#include "core/runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_sink.hpp"

namespace kestrin_core::core::runtime {
namespace {

using namespace std::chrono_literals;

Runtime make_runtime() {
    auto rt = Runtime::build();
    EXPECT_TRUE(rt.ok());
    return std::move(rt).value();
}

Task<void> yield_once() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST(RuntimeTest, BlockOnReturnsTheValueAndRethrowsTheTasksException) {
    auto rt = make_runtime();
    EXPECT_EQ(rt.block_on([]() -> Task<int> { co_return 42; }()), 42);
    EXPECT_THROW(rt.block_on([]() -> Task<void> {
        co_await yield_once();
        throw std::runtime_error("boom");
    }()),
                 std::runtime_error);
    // The runtime stays usable after a failed task.
    EXPECT_EQ(rt.block_on([]() -> Task<std::string> { co_return "again"; }()), "again");
}

TEST(RuntimeTest, SpawnedTasksRunWhileTheRuntimeRunsAndFailuresAreLogged) {
    testing::ScopedCapture capture;
    auto rt = make_runtime();
    int steps = 0;
    rt.spawn([](int& s) -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            ++s;
            co_await yield_once();
        }
    }(steps));
    rt.spawn([]() -> Task<void> {
        co_await yield_once();
        throw std::runtime_error("detached failure");
    }());
    EXPECT_EQ(steps, 0);  // nothing runs until the runtime is driven
    rt.block_on([]() -> Task<void> {
        for (int i = 0; i < 10; ++i) {
            co_await yield_once();
        }
    }());
    EXPECT_EQ(steps, 3);
    auto messages = capture.sink().messages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], "Detached task failed: detached failure");
}

TEST(RuntimeTest, TimersOfSeveralTasksRunInterleaved) {
    auto rt = make_runtime();
    auto start = std::chrono::steady_clock::now();
    rt.block_on([]() -> Task<void> {
        auto ex = co_await asio::this_coro::executor;
        std::atomic<int> done{0};
        for (int i = 0; i < 5; ++i) {
            Runtime::spawn_on(ex, [](std::atomic<int>& d) -> Task<void> {
                co_await sleep_for(50ms);
                ++d;
            }(done));
        }
        while (done < 5) {
            co_await sleep_for(5ms);
        }
    }());
    // Five 50 ms sleeps in parallel, not one after the other.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 240ms);
}

TEST(RuntimeTest, BlockingWorkRunsOffTheRuntimeThreadAndResumesOnIt) {
    auto rt = make_runtime();
    const auto runtime_thread = std::this_thread::get_id();
    std::thread::id worker_thread;
    std::thread::id resumed_thread;
    std::promise<void> release;
    auto released = release.get_future();
    int result = rt.block_on([&]() -> Task<int> {
        auto ex = co_await asio::this_coro::executor;
        // Only another task on this runtime opens the gate: if the blocking call held the
        // runtime's thread, this would deadlock.
        Runtime::spawn_on(ex, [](std::promise<void>& p) -> Task<void> {
            co_await sleep_for(10ms);
            p.set_value();
        }(release));
        int v = co_await run_blocking([&] {
            worker_thread = std::this_thread::get_id();
            released.wait();
            return 7;
        });
        resumed_thread = std::this_thread::get_id();
        co_return v;
    }());
    EXPECT_EQ(result, 7);
    EXPECT_NE(worker_thread, runtime_thread);
    EXPECT_EQ(resumed_thread, runtime_thread);
}

TEST(RuntimeTest, BlockingWorkPassesExceptionsAndVoidResults) {
    auto rt = make_runtime();
    EXPECT_THROW(rt.block_on([]() -> Task<void> {
        co_await run_blocking([]() -> int { throw std::logic_error("in helper"); });
    }()),
                 std::logic_error);
    bool ran = false;
    rt.block_on([&]() -> Task<void> { co_await run_blocking([&] { ran = true; }); }());
    EXPECT_TRUE(ran);
}

TEST(RuntimeTest, FinishedHelpersAreJoinedAsNewOnesStart) {
    auto rt = make_runtime();
    rt.block_on([]() -> Task<void> {
        for (int i = 0; i < 50; ++i) {
            co_await run_blocking([] {});
        }
    }());
    // A long-lived runtime must not pile up one unjoined thread per blocking call: each call
    // joins the previous helper, which has handed its result back, so only the last is left.
    EXPECT_EQ(asio::use_service<detail::BlockingThreads>(rt.context()).helper_count(), 1U);
}

TEST(RuntimeTest, DroppingTheRuntimeWaitsForItsBlockingHelpers) {
    std::atomic<bool> finished{false};
    {
        auto rt = make_runtime();
        rt.spawn([](std::atomic<bool>& f) -> Task<void> {
            co_await run_blocking([&f] {
                std::this_thread::sleep_for(30ms);
                f = true;
            });
        }(finished));
        rt.run_for(5ms);
    }
    EXPECT_TRUE(finished);
}

TEST(WatchTest, ReceiverSeesAValueSentFromAnotherThread) {
    auto rt = make_runtime();
    auto [tx, rx] = make_watch(false);
    std::thread sender([tx = tx] {
        std::this_thread::sleep_for(10ms);
        tx.send(true);
    });
    bool alive = rt.block_on(
        [](WatchReceiver<bool>& r) -> Task<bool> { co_return co_await r.changed(); }(rx));
    sender.join();
    EXPECT_TRUE(alive);
    EXPECT_TRUE(rx.borrow());
}

TEST(WatchTest, ChangesCoalesceAndAClosedSignalEndsTheWait) {
    auto rt = make_runtime();
    auto pair = make_watch(0);
    auto tx = std::make_optional(std::move(pair.first));
    auto rx = std::move(pair.second);
    tx->send(1);
    tx->send(2);
    auto wait = [](WatchReceiver<int>& r) -> Task<bool> { co_return co_await r.changed(); };
    EXPECT_TRUE(rt.block_on(wait(rx)));
    EXPECT_EQ(rx.borrow(), 2);
    // Both sends were seen at once; the next wait ends only when the sender goes.
    tx.reset();
    EXPECT_FALSE(rt.block_on(wait(rx)));
}

TEST(WatchTest, AReceiverCanMoveToAnotherThreadsRuntime) {
    auto [tx, rx] = make_watch(0);
    auto wait = [](WatchReceiver<int>& r) -> Task<bool> { co_return co_await r.changed(); };
    {
        auto first = make_runtime();
        tx.send(1);
        EXPECT_TRUE(first.block_on(wait(rx)));
    }  // the first runtime is gone
    std::thread other([&] {
        auto second = make_runtime();
        std::thread sender([&] {
            std::this_thread::sleep_for(10ms);
            tx.send(2);
        });
        EXPECT_TRUE(second.block_on(wait(rx)));
        sender.join();
    });
    other.join();
    EXPECT_EQ(rx.borrow(), 2);
}

TEST(WatchTest, SubscribersStartFromTheCurrentValue) {
    auto rt = make_runtime();
    auto [tx, rx] = make_watch(false);
    tx.send(true);
    auto late = tx.subscribe();
    auto result = rt.block_on([](WatchReceiver<bool>& r) -> Task<std::size_t> {
        co_return co_await race(sleep_for(20ms), [](WatchReceiver<bool>& rr) -> Task<void> {
            co_await rr.changed();
        }(r));
    }(late));
    EXPECT_EQ(result, 0U);  // the late subscriber had nothing new to see
    EXPECT_TRUE(late.borrow());
}

TEST(RaceTest, TheFirstWaitToEndWinsAndTheOtherIsCancelled) {
    auto rt = make_runtime();
    auto [tx, rx] = make_watch(false);
    auto changed = [](WatchReceiver<bool>& r) -> Task<void> { co_await r.changed(); };
    for (int pass = 0; pass < 8; ++pass) {  // both start orders get their turn
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rt.block_on(race(sleep_for(5ms), changed(rx))), 0U);
        tx.send(pass % 2 == 0);
        // A pending change wins at once over a long timer, which is cancelled, not waited out.
        EXPECT_EQ(rt.block_on(race(sleep_for(10s), changed(rx))), 1U);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
}

// The losing side of a race must not take a change for itself: whatever the race reports,
// the change is seen exactly once, by the race or by the next wait.
class RaceLosesNoChangeTest : public ::testing::Test {
  protected:
    // The next wait reports a pending change at once (1) rather than waiting out the timer.
    std::size_t next_wait() {
        auto changed = [](WatchReceiver<bool>& r) -> Task<void> { co_await r.changed(); };
        return rt_.block_on(race(sleep_for(300ms), changed(rx_)));
    }
    Runtime rt_ = make_runtime();
    std::pair<WatchSender<bool>, WatchReceiver<bool>> pair_ = make_watch(false);
    WatchSender<bool>& tx_ = pair_.first;
    WatchReceiver<bool>& rx_ = pair_.second;
};

TEST_F(RaceLosesNoChangeTest, TimerThatWinsWhileTheChangeIsOnItsWay) {
    // The timer side sends and then ends in the same step: the wait's wake-up is already queued
    // when the timer wins, so the cancelled wait resumes as if it had succeeded.
    auto send_after = [](WatchSender<bool>& tx, bool v) -> Task<void> {
        co_await sleep_for(2ms);
        tx.send(v);
    };
    auto changed = [](WatchReceiver<bool>& r) -> Task<void> { co_await r.changed(); };
    for (int pass = 0; pass < 8; ++pass) {  // both start orders get their turn
        EXPECT_EQ(rt_.block_on(race(send_after(tx_, pass % 2 == 0), changed(rx_))), 0U);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(next_wait(), 1U) << "pass " << pass;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        EXPECT_EQ(rx_.borrow(), pass % 2 == 0);
    }
}

TEST_F(RaceLosesNoChangeTest, SideThatEndsAtOnceAgainstAPendingChange) {
    auto at_once = []() -> Task<void> { co_return; };
    auto changed = [](WatchReceiver<bool>& r) -> Task<void> { co_await r.changed(); };
    for (int pass = 0; pass < 16; ++pass) {  // both start orders get their turn
        tx_.send(pass % 2 == 0);
        if (rt_.block_on(race(at_once(), changed(rx_))) == 0U) {
            EXPECT_EQ(next_wait(), 1U) << "pass " << pass;
        }
    }
}

TEST(AsyncMutexTest, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
    AsyncMutex m;
    auto g = m.try_lock();
    ASSERT_TRUE(g.has_value());
    EXPECT_FALSE(m.try_lock().has_value());
    g->release();
    EXPECT_TRUE(m.try_lock().has_value());
}

TEST(AsyncMutexTest, WaitersYieldTheirThreadInsteadOfBlockingIt) {
    auto rt = make_runtime();
    AsyncMutex m;
    std::vector<int> order;
    rt.block_on([&]() -> Task<void> {
        auto ex = co_await asio::this_coro::executor;
        auto held = co_await m.lock();
        std::atomic<int> done{0};
        for (int i = 0; i < 3; ++i) {
            // Coroutine lambdas take what they use as parameters: captures die with the lambda.
            Runtime::spawn_on(
                ex,
                [](AsyncMutex& mx, std::vector<int>& out, std::atomic<int>& d,
                   int id) -> Task<void> {
                    auto g = co_await mx.lock();
                    out.push_back(id);
                    co_await yield_once();  // held across a suspension: others must keep waiting
                    out.push_back(id);
                    ++d;
                }(m, order, done, i));
        }
        co_await sleep_for(5ms);  // the waiters are parked; this thread still runs us
        order.push_back(-1);
        held.release();
        while (done < 3) {
            co_await yield_once();
        }
    }());
    EXPECT_EQ(order, (std::vector<int>{-1, 0, 0, 1, 1, 2, 2}));
}

TEST(AsyncMutexTest, SharedValueStaysConsistentAcrossThreadsRuntimes) {
    Shared<std::vector<int>> shared;
    constexpr int kThreads = 4;
    constexpr int kTasks = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&shared] {
            auto rt = make_runtime();
            rt.block_on([&shared]() -> Task<void> {
                auto ex = co_await asio::this_coro::executor;
                std::atomic<int> done{0};
                for (int k = 0; k < kTasks; ++k) {
                    Runtime::spawn_on(
                        ex, [](Shared<std::vector<int>>& sv, std::atomic<int>& d) -> Task<void> {
                            for (int r = 0; r < kRounds; ++r) {
                                auto v = co_await sv.lock();
                                const auto before = v->size();
                                co_await yield_once();
                                v->push_back(static_cast<int>(before));
                            }
                            ++d;
                        }(shared, done));
                }
                while (done < kTasks) {
                    co_await sleep_for(1ms);
                }
            }());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    auto rt = make_runtime();
    auto values = rt.block_on([&]() -> Task<std::vector<int>> {
        auto v = co_await shared.lock();
        co_return *v;
    }());
    ASSERT_EQ(values.size(), static_cast<std::size_t>(kThreads * kTasks * kRounds));
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(values[i], static_cast<int>(i)) << "lost update at " << i;
    }
}

// Pins this thread, and the threads it starts, to the CPU it runs on; restores the old set.
class OneCpu {
  public:
    OneCpu() {
        pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
    }
    ~OneCpu() { pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_); }
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

  private:
    cpu_set_t saved_{};
};

// The waiting runtime may finish its task and be destroyed as soon as the wake-up is posted; the
// waking thread must not touch that runtime afterwards (ASan catches it when it does).
TEST(CrossThreadWakeTest, WaitersOnShortLivedRuntimesAreWokenSafely) {
    // On one shared core the woken waiter tends to run before the waker carries on, which is
    // when a late touch of the waiter's runtime shows.
    OneCpu pinned;
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        AsyncMutex m;
        auto held = m.try_lock();
        ASSERT_TRUE(held.has_value());
        auto [tx, rx] = make_watch(0);
        std::atomic<bool> waiting{false};
        std::thread waiter([&m, &waiting, rx = std::move(rx)]() mutable {
            {
                auto rt = make_runtime();
                waiting = true;
                rt.block_on([](AsyncMutex& mx) -> Task<void> { auto g = co_await mx.lock(); }(m));
            }
            auto rt = make_runtime();
            rt.block_on([](WatchReceiver<int>& r) -> Task<void> { co_await r.changed(); }(rx));
        });
        while (!waiting) {
            std::this_thread::yield();
        }
        held->release();
        tx.send(round + 1);
        waiter.join();
    }
}

}  // namespace
}  // namespace kestrin_core::core::runtime
