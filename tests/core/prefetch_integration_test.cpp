/*
 * Tests PrefetchService, which joins the cell planner to the network manager. process_pose plans
 * regions for a pose, records their region ids as known, and queues one download request per new
 * region. Each test gets a fresh runtime and a service whose network manager points at port 1 on
 * the loopback address, with time scaled by 0.001. Helpers read the planner through the service's
 * async manager lock. Every call is driven to completion with block_on on the fixture's runtime,
 * and TearDown keeps driving that runtime until no transfer is active.
 */
#include "core/prefetch_integration.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_sink.hpp"

namespace kestrin_core::core::prefetch_integration {
namespace {

using namespace std::chrono_literals;
using runtime::Runtime;
using runtime::Task;

// Builds a pose at (x, y, 0) whose x, y and z variances sit at diagonal indices 0, 7 and 14 of a
// 6x6 covariance. The uncertainty u in these tests is the square root of their sum, so 4 + 4 + 1
// gives 3.
types::PoseWithCovariance pose_at(double x, double y, double vx, double vy, double vz) {
    types::PoseWithCovariance pose;
    pose.position = {x, y, 0.0};
    pose.covariance.assign(36, 0.0);
    pose.covariance[0] = vx;
    pose.covariance[7] = vy;
    pose.covariance[14] = vz;
    return pose;
}

class PrefetchServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto built = Runtime::build();
        ASSERT_TRUE(built.ok());
        rt_ = std::make_unique<Runtime>(std::move(built).value());
        network::NetworkConfig config;
        // A time_scale of 0.001 shrinks the manager's intervals, so a 1000 ms interval becomes 1
        // ms.
        config.overpass_url = "http://127.0.0.1:1/api/interpreter";
        config.time_scale = 0.001;
        auto nm = network::NetworkManager::with_config(config);
        ASSERT_TRUE(nm.ok()) << nm.error();
        service_ = std::make_shared<PrefetchService>(prefetch::PrefetchManager{}, nm.value());
    }

    // A runtime must not be dropped while one of its transfers is still in flight.
    void TearDown() override {
        if (!service_) {
            return;
        }
        // The 10 s bound stops a transfer that never ends from hanging the suite. Downloads only
        // progress while the runtime runs, so the loop drives it in 5 ms slices.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (run(service_->network()->active_download_count()) != 0 &&
               std::chrono::steady_clock::now() < deadline) {
            rt_->run_for(5ms);
        }
    }

    // Drives a task to completion on the fixture's runtime and returns its value; an exception
    // thrown by the task reaches the test.
    template <class T>
    T run(Task<T> task) {
        return rt_->block_on(std::move(task));
    }

    std::unique_ptr<Runtime> rt_;
    std::shared_ptr<PrefetchService> service_;
};

// Awaits the service's manager lock instead of blocking the thread, then copies the planner's last
// pose out while the guard is held.
Task<std::optional<types::PoseWithCovariance>> last_pose(const PrefetchService& service) {
    auto manager = co_await service.manager().lock();
    co_return manager->last_pose();
}

Task<std::set<std::string>> known_ids(const PrefetchService& service) {
    auto manager = co_await service.manager().lock();
    co_return manager->known_ids();
}

TEST_F(PrefetchServiceTest, StatusIsAllZerosAtStart) {
    EXPECT_EQ(run(service_->status()), PrefetchStatus{});
}

TEST_F(PrefetchServiceTest, ConfidentPoseUpdatesThePlannerAndQueuesNothing) {
    // u = 3 is below the planning threshold of 5, so only the planner's stored pose changes.
    const auto pose = pose_at(111, 222, 4, 4, 1);  // u = 3.0
    EXPECT_TRUE(run(service_->process_pose(pose)).empty());
    EXPECT_EQ(run(last_pose(*service_)), std::optional(pose));
    EXPECT_EQ(run(service_->status()), PrefetchStatus{});
    EXPECT_TRUE(run(known_ids(*service_)).empty());
}

TEST_F(PrefetchServiceTest, SamePoseTwiceQueuesNineThenNothing) {
    const auto pose = pose_at(111, 222, 36, 36, 28);  // u = 10.0
    const auto first = run(service_->process_pose(pose));
    // u = 10 is above the threshold, so the centre cell plus eight neighbours are planned, each
    // with a fresh request id.
    ASSERT_EQ(first.size(), 9u);
    std::set<std::string> unique;
    for (const auto& id : first) {
        EXPECT_EQ(id.size(), 36u) << id;
        EXPECT_EQ(id.rfind("prefetch_", 0), 0u) << id;
        unique.insert(id);
    }
    EXPECT_EQ(unique.size(), 9u);

    const auto queued = run(service_->network()->queued_requests());
    ASSERT_EQ(queued.size(), 9u);
    for (std::size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(queued[i].id, first[i]);  // queued in plan order, which is priority order
        // Priorities fall by one per position, from 15 for the first request down to 7 for the
        // ninth.
        EXPECT_EQ(static_cast<int>(queued[i].priority), 15 - static_cast<int>(i));
        // The radius for u = 10 is 10 + (10 / 5) x 90 / 5 = 46 m.
        EXPECT_DOUBLE_EQ(queued[i].radius_m, 46.0);
        EXPECT_EQ(queued[i].retries, 0u);
        EXPECT_FALSE(queued[i].note.has_value());
    }
    // Metres become degrees by dividing by 111000, with x feeding latitude and y feeding
    // longitude.
    EXPECT_EQ(queued[0].center_lat, 111.0 / 111000.0);
    EXPECT_EQ(queued[0].center_lon, 222.0 / 111000.0);

    // The region ids, not the request ids, become known.
    const auto known = run(known_ids(*service_));
    EXPECT_EQ(known.size(), 9u);
    // 111 / 111000 and 222 / 111000 format as 0.001 and 0.002, which gives the centre cell's
    // region id.
    EXPECT_EQ(known.count("prefetch_0.001_0.002"), 1u);

    // Every region is now known, so the same pose plans nothing new and the queue still holds the
    // first nine requests.
    EXPECT_TRUE(run(service_->process_pose(pose)).empty());
    EXPECT_EQ(run(service_->network()->queue_length()), 9u);
}

TEST_F(PrefetchServiceTest, StatusCountsQueuedRequestsBeforeAnyStarts) {
    (void)run(service_->process_pose(pose_at(0, 0, 100, 0, 0)));
    // A variance of 100 on x alone gives u = 10, so nine requests are queued and every other field
    // stays zero because none has started.
    EXPECT_EQ(run(service_->status()), (PrefetchStatus{9, 0, 0, 0.0}));
}

TEST_F(PrefetchServiceTest, RequestIdsAreDistinctAcrossManyPoses) {
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        // Poses 1000 m apart keep cells that lie within 3.75 m of their own pose from sharing
        // region ids, so each of the 20 poses queues nine: 180 ids in all.
        for (auto& id : run(service_->process_pose(pose_at(1000.0 * i, 0, 100, 0, 0)))) {
            EXPECT_EQ(id.size(), 36u);
            EXPECT_TRUE(ids.insert(id).second) << id;
        }
    }
    EXPECT_EQ(ids.size(), 180u);
}

TEST_F(PrefetchServiceTest, StartDownloadProcessorReturnsAtOnceAndLogs) {
    testing::ScopedCapture capture;
    run(service_->start_download_processor(1000));
    bool logged = false;
    for (const auto& r : capture.sink().records()) {
        if (r.message == "Started download processor with 1000ms interval") {
            logged = true;
            EXPECT_EQ(r.target, "kestrin_core::core::prefetch_integration");
        }
    }
    EXPECT_TRUE(logged);
    // The processor lives on this runtime: it takes queued work while the runtime runs.
    (void)run(service_->process_pose(pose_at(0, 0, 100, 0, 0)));
    // A single 5 s deadline covers both waiting loops below.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (run(service_->network()->queue_length()) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        rt_->run_for(5ms);
    }
    // After shutdown is requested, the test waits until no transfer is active and all nine
    // requests have a result.
    service_->network()->request_shutdown();
    while (run(service_->network()->active_download_count()) != 0 ||
           run(service_->network()->results()).size() < 9) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        rt_->run_for(5ms);
    }
    EXPECT_EQ(run(service_->network()->results()).size(), 9u);
}

TEST(RequestId, HasThePrefixAndTwentySevenDigits) {
    const std::string id = new_request_id();
    // The 9 prefix characters plus 27 digits make 36.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id.substr(0, 9), "prefetch_");
}

}  // namespace
}  // namespace kestrin_core::core::prefetch_integration
