/*
 * Links the planner to the download queue. process_pose stores the pose, plans cells, queues one
 * download request per cell under a fresh id, then marks each cell's id as known so later plans
 * skip it. start_download_processor detaches the network manager's processor loop on the caller's
 * runtime, and status reads queue, active and bandwidth figures from the network manager. The
 * planner sits behind its own lock, which is never held while a queue call is awaited.
 */
#include "core/prefetch_integration.hpp"

#include <chrono>
#include <utility>

#include "core/ksuid.hpp"
#include "core/log.hpp"

namespace kestrin_core::core::prefetch_integration {

constexpr std::string_view kLogTarget = "kestrin_core::core::prefetch_integration";

namespace {

runtime::Task<void> run_processor(std::shared_ptr<network::NetworkManager> network,
                                  uint64_t interval_ms) {
    // The frame keeps the manager alive for as long as the loop runs.
    co_await network->process_continuously(interval_ms);
}

}  // namespace

std::string new_request_id() {
    return "prefetch_" + ksuid::generate();
}

PrefetchService::PrefetchService(prefetch::PrefetchManager manager,
                                 std::shared_ptr<network::NetworkManager> network)
    : manager_(std::move(manager)), network_(std::move(network)) {}

runtime::Task<void> PrefetchService::start_download_processor(uint64_t interval_ms) {
    auto ex = co_await asio::this_coro::executor;
    // The detached task owns a copy of network_, so the loop does not depend on this service
    // staying alive.
    runtime::Runtime::spawn_on(ex, run_processor(network_, interval_ms));
    KLOG_INFO("Started download processor with {}ms interval", interval_ms);
}

runtime::Task<PrefetchStatus> PrefetchService::status() const {
    PrefetchStatus status;
    // Three awaits, each taking its own lock, so the figures may come from slightly different
    // moments.
    status.queue_length = co_await network_->queue_length();
    status.active_downloads = co_await network_->active_download_count();
    const network::BandwidthStats stats = co_await network_->bandwidth_stats();
    status.total_bytes = stats.total_bytes;
    status.current_bytes_per_sec = stats.current_bytes_per_sec;
    co_return status;
}

runtime::Task<std::vector<std::string>> PrefetchService::process_pose(
    types::PoseWithCovariance pose) {
    // 1-2. The planner's lock is held for one call at a time and never with a queue lock.
    {
        auto manager = co_await manager_.lock();
        manager->update(pose);
    }
    std::vector<prefetch::PrefetchCell> cells;
    {
        auto manager = co_await manager_.lock();
        cells = manager->compute_prefetch_cells(pose);
    }

    // 3. One request per cell, in plan order; the cell's own id becomes known afterwards.
    std::vector<std::string> ids;
    ids.reserve(cells.size());
    for (const auto& cell : cells) {
        network::DownloadRequest request;
        // The request id is a new unique id, unrelated to the cell's coordinate id; only the cell
        // id enters the planner's known set.
        request.id = new_request_id();
        request.created_at = std::chrono::steady_clock::now();
        request.center_lat = cell.center_lat;
        request.center_lon = cell.center_lon;
        request.radius_m = cell.radius_m;
        request.priority = cell.priority;
        std::string id = request.id;
        co_await network_->queue_prefetch_cell(std::move(request));
        ids.push_back(std::move(id));
        // The planner lock is taken only after queue_prefetch_cell has returned and is released at
        // the end of each iteration.
        auto manager = co_await manager_.lock();
        manager->insert_known_id(cell.id);
    }
    co_return ids;
}

}  // namespace kestrin_core::core::prefetch_integration
