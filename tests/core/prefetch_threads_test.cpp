// The prefetch machinery across threads, as the application runs it: a service thread drives
// the download processor, a processing thread queues a pose's regions, a status thread takes
// snapshots. Each thread has its own runtime; they meet only through the service's mutexes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/prefetch_integration.hpp"
#include "support/overpass_server.hpp"

namespace kestrin_core::core::prefetch_integration {
namespace {

using namespace std::chrono_literals;
using runtime::Runtime;

Runtime build_runtime() {
    auto rt = Runtime::build();
    if (!rt.ok()) {
        throw std::runtime_error(rt.error());
    }
    return std::move(rt).value();
}

TEST(PrefetchThreads, PoseToDownloadsAcrossThreeThreads) {
    auto server = testing::OverpassServer::start();
    // Each buildings answer takes about 120 ms, so downloads overlap.
    server->set_buildings_reply(
        testing::OverpassReply::slow(testing::load_overpass_fixture("buildings.json"), 30ms));
    server->set_landmarks_reply(
        testing::OverpassReply::json(testing::load_overpass_fixture("landmarks.json")));

    network::NetworkConfig config;
    config.overpass_url = server->endpoint();
    config.time_scale = 0.02;  // the 1000 ms interval becomes 20 ms
    auto nm = network::NetworkManager::with_config(config);
    ASSERT_TRUE(nm.ok()) << nm.error();
    auto service = std::make_shared<PrefetchService>(prefetch::PrefetchManager{}, nm.value());

    // Service thread: start the processor, then keep the runtime running.
    std::atomic<bool> processor_started{false};
    std::atomic<bool> stop_service{false};
    std::thread service_thread([service, &processor_started, &stop_service] {
        Runtime rt = build_runtime();
        rt.block_on(service->start_download_processor(1000));
        processor_started = true;
        while (!stop_service) {
            rt.run_for(5ms);
        }
        service->network()->request_shutdown();
        rt.run_for(50ms);
    });
    while (!processor_started) {
        std::this_thread::sleep_for(1ms);
    }

    // Status thread: snapshots until everything has settled.
    std::mutex snapshots_mutex;
    std::vector<PrefetchStatus> snapshots;
    std::atomic<bool> stop_status{false};
    std::thread status_thread([service, &snapshots, &snapshots_mutex, &stop_status] {
        Runtime rt = build_runtime();
        while (!stop_status) {
            const PrefetchStatus s = rt.block_on(service->status());
            {
                std::lock_guard lock(snapshots_mutex);
                snapshots.push_back(s);
            }
            std::this_thread::sleep_for(2ms);
        }
    });

    // Processing thread: one pose with u = 10 m, so nine regions.
    std::vector<std::string> ids;
    std::thread processing_thread([service, &ids] {
        Runtime rt = build_runtime();
        types::PoseWithCovariance pose;
        pose.position = {111.0, 222.0, 0.0};
        pose.covariance.assign(36, 0.0);
        pose.covariance[0] = 36.0;
        pose.covariance[7] = 36.0;
        pose.covariance[14] = 28.0;
        ids = rt.block_on(service->process_pose(pose));
    });
    processing_thread.join();
    ASSERT_EQ(ids.size(), 9u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 9u);

    // Wait, from a fourth runtime, until all nine results are in.
    {
        Runtime rt = build_runtime();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (rt.block_on(service->network()->results()).size() < 9) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "downloads did not finish";
            std::this_thread::sleep_for(5ms);
        }
        // One more snapshot after the last result, so the final values are seen.
        std::this_thread::sleep_for(20ms);
    }
    stop_status = true;
    status_thread.join();
    stop_service = true;
    service_thread.join();

    Runtime rt = build_runtime();
    const auto results = rt.block_on(service->network()->results());
    uint64_t total = 0;
    std::set<std::string> finished;
    for (const auto& r : results) {
        EXPECT_TRUE(r.status.is_completed()) << r.status.error;
        total += r.bytes_downloaded;
        finished.insert(r.request_id);
    }
    EXPECT_EQ(finished, std::set<std::string>(ids.begin(), ids.end()));
    EXPECT_EQ(server->request_count(), 18u);  // buildings and landmarks per region

    std::lock_guard lock(snapshots_mutex);
    ASSERT_FALSE(snapshots.empty());
    uint64_t max_queue = 0;
    uint64_t max_active = 0;
    bool saw_partial_bytes = false;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const auto& s = snapshots[i];
        EXPECT_LE(s.active_downloads, 3u) << "snapshot " << i;
        EXPECT_LE(s.queue_length, 9u);
        max_queue = std::max(max_queue, s.queue_length);
        max_active = std::max(max_active, s.active_downloads);
        saw_partial_bytes |= s.total_bytes > 0 && s.total_bytes < total;
        if (i > 0) {
            EXPECT_GE(s.total_bytes, snapshots[i - 1].total_bytes) << "snapshot " << i;
        }
    }
    EXPECT_GT(max_queue, 0u);
    EXPECT_EQ(max_active, 3u);
    EXPECT_TRUE(saw_partial_bytes);
    const auto& last = snapshots.back();
    EXPECT_EQ(last.queue_length, 0u);
    EXPECT_EQ(last.active_downloads, 0u);
    EXPECT_EQ(last.total_bytes, total);
    EXPECT_GT(last.current_bytes_per_sec, 0.0);
}

}  // namespace
}  // namespace kestrin_core::core::prefetch_integration
