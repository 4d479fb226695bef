#include "gui/workers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/network.hpp"
#include "core/prefetch.hpp"
#include "support/capture_sink.hpp"

namespace kestrin_core::gui::workers {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) for a condition another thread makes true.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (f()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return f();
}

std::shared_ptr<PrefetchService> make_service() {
    core::network::NetworkConfig config;
    config.overpass_url = "http://127.0.0.1:9/api/interpreter";  // never reached: nothing queued
    auto network = core::network::NetworkManager::with_config(config);
    EXPECT_TRUE(network.ok());
    return std::make_shared<PrefetchService>(core::prefetch::PrefetchManager{}, network.value());
}

class StatusPollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t0_ = Clock::now();
        set_last_poll(t0_);
        std::lock_guard lock(prefetch_status_slot()->mutex);
        prefetch_status_slot()->status.reset();
    }
    static void set_last_poll(Clock::time_point t) {
        const auto& poll = last_status_poll(t);
        std::lock_guard lock(poll->mutex);
        poll->last = t;
    }
    static Clock::time_point last_poll() {
        const auto& poll = last_status_poll();
        std::lock_guard lock(poll->mutex);
        return poll->last;
    }
    Clock::time_point t0_;
};

// Whole seconds must exceed 1: 1.999 s is no poll, 2 s is one.
TEST_F(StatusPollTest, PollsOnlyAfterMoreThanOneWholeSecond) {
    std::optional<PrefetchStatus> status;
    EXPECT_FALSE(poll_prefetch_status(nullptr, status, t0_ + 1999ms));
    EXPECT_EQ(last_poll(), t0_);
    EXPECT_TRUE(poll_prefetch_status(nullptr, status, t0_ + 2000ms));
    EXPECT_EQ(last_poll(), t0_ + 2000ms);
    EXPECT_FALSE(poll_prefetch_status(nullptr, status, t0_ + 3500ms));
}

TEST_F(StatusPollTest, WithoutServiceResetsTimeStartsNoThreadAndNeverFillsStatus) {
    std::optional<PrefetchStatus> status;
    const uint64_t threads_before = started_thread_count();
    for (int i = 1; i <= 5; ++i) {
        const auto now = t0_ + std::chrono::seconds(2 * i);
        EXPECT_TRUE(poll_prefetch_status(nullptr, status, now));
        EXPECT_EQ(last_poll(), now);
    }
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(started_thread_count(), threads_before);
}

TEST_F(StatusPollTest, TakesThePublishedSnapshotAndEmptiesTheSlot) {
    const PrefetchStatus published{4, 1, 2048, 512.5};
    {
        std::lock_guard lock(prefetch_status_slot()->mutex);
        prefetch_status_slot()->status = published;
    }
    std::optional<PrefetchStatus> status;
    ASSERT_TRUE(poll_prefetch_status(nullptr, status, t0_ + 2s));
    EXPECT_EQ(status, published);
    EXPECT_FALSE(prefetch_status_slot()->status.has_value());
    // An empty slot at the next poll keeps the last status.
    ASSERT_TRUE(poll_prefetch_status(nullptr, status, t0_ + 4s));
    EXPECT_EQ(status, published);
}

TEST_F(StatusPollTest, BusySlotIsSkippedWithoutWaitingButTheTimeIsReset) {
    {
        std::lock_guard lock(prefetch_status_slot()->mutex);
        prefetch_status_slot()->status = PrefetchStatus{1, 0, 0, 0.0};
    }
    std::optional<PrefetchStatus> status;
    std::unique_lock held(prefetch_status_slot()->mutex);  // another thread is writing
    bool polled = false;
    std::thread ui([&] { polled = poll_prefetch_status(nullptr, status, t0_ + 2s); });
    ui.join();  // returns although the slot stays locked
    held.unlock();
    EXPECT_TRUE(polled);
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(last_poll(), t0_ + 2s);
}

// A poll starts a status thread; its snapshot arrives in the slot and a poll takes it.
TEST_F(StatusPollTest, StatusThreadSnapshotIsTakenByAPoll) {
    auto service = make_service();
    std::optional<PrefetchStatus> status;
    const uint64_t threads_before = started_thread_count();
    ASSERT_TRUE(poll_prefetch_status(service, status, t0_ + 2s));
    EXPECT_EQ(started_thread_count(), threads_before + 1);
    // The new thread may publish before this poll looks at the slot (on one busy core it often
    // does), and then this poll has taken the snapshot already; otherwise the next one takes it.
    if (!status) {
        ASSERT_TRUE(eventually([] {
            std::lock_guard lock(prefetch_status_slot()->mutex);
            return prefetch_status_slot()->status.has_value();
        }));
        ASSERT_TRUE(poll_prefetch_status(service, status, t0_ + 4s));
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (PrefetchStatus{0, 0, 0, 0.0}));
}

TEST(WorkerThreadsTest, ProcessingThreadLogsTheQueuedCountAlsoWhenZero) {
    testing::ScopedCapture capture;
    auto service = make_service();
    core::types::PoseWithCovariance pose;
    pose.covariance.assign(36, 0.0);  // certain pose: below the 5 m threshold, nothing planned
    start_prefetch_processing_thread(service, pose);
    EXPECT_TRUE(eventually([&] {
        for (const auto& r : capture.sink().records()) {
            if (r.message == "Prefetch queued 0 map regions" &&
                r.target == "kestrin_core::gui::app") {
                return true;
            }
        }
        return false;
    }));
}

TEST(WorkerThreadsTest, ServiceThreadStartsTheDownloadProcessor) {
    testing::ScopedCapture capture;
    start_prefetch_service_thread(make_service());
    EXPECT_TRUE(eventually([&] {
        for (const auto& m : capture.sink().messages()) {
            if (m == "Started download processor with 1000ms interval") {
                return true;
            }
        }
        return false;
    }));
}

}  // namespace
}  // namespace kestrin_core::gui::workers
