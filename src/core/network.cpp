#include "core/network.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/log.hpp"
#include "maps/osm_loader.hpp"

namespace kestrin_core::core::network {

constexpr std::string_view kLogTarget = "kestrin_core::core::network";

namespace {

using Clock = std::chrono::steady_clock;
using DownloadOutcome = Result<DownloadPayload, std::string>;

// Fixed constants of the retry loop, deliberately not taken from the configuration.
constexpr uint32_t kMaxRetries = 3;
constexpr uint64_t kBaseDelayMs = 1000;

// What a detached download task needs besides the shared fields; copied into its frame.
struct DownloadContext {
    std::string overpass_url;
    double time_scale = 1.0;
};

Clock::duration scaled(uint64_t ms, double scale) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(static_cast<double>(ms) * scale));
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

runtime::Task<DownloadOutcome> download_once(DownloadContext ctx, DownloadRequest request) {
    namespace osm = maps::osm_loader;
    // 1-2. The request's box; no cache directory, so the queries always go to the endpoint.
    osm::OsmMapConfig config;
    if (!ctx.overpass_url.empty()) {
        config.overpass_url = ctx.overpass_url;
    }
    config.cache_dir = std::nullopt;
    config.bbox = osm::BoundingBox::from_center(request.center_lat, request.center_lon,
                                                request.radius_m / 1000.0);
    osm::OsmMapLoader loader(std::move(config));
    auto data = co_await loader.download_map();
    // 3.
    if (!data.ok()) {
        co_return err("OSM download failed: " + data.error());
    }
    // 4. Only the size and the bytes are kept: nothing is exported or cached.
    std::string bytes;
    try {
        bytes = osm::to_compact_json(data.value());
    } catch (const std::exception& e) {
        co_return err(std::string("Failed to serialize map data: ") + e.what());
    }
    const uint64_t count = bytes.size();
    co_return DownloadPayload{std::move(bytes), count};
}

runtime::Task<DownloadOutcome> download_with_retry(DownloadContext ctx, DownloadRequest request) {
    std::optional<std::string> last_error;
    for (uint32_t attempt = 0; attempt <= kMaxRetries; ++attempt) {
        auto outcome = co_await download_once(ctx, request);
        if (outcome.ok()) {
            co_return outcome;
        }
        last_error = std::move(outcome).error();
        if (attempt < kMaxRetries) {
            const uint64_t delay_ms = kBaseDelayMs << attempt;
            KLOG_DEBUG("Download failed (attempt {}/{}), retrying in {}ms: {}", attempt + 1,
                       kMaxRetries + 1, delay_ms, *last_error);
            co_await runtime::sleep_for(scaled(delay_ms, ctx.time_scale));
        }
    }
    co_return err(last_error.value_or("Unknown error after retries"));
}

// The body of one detached download.
runtime::Task<void> download_task(DownloadContext ctx, DownloadRequest request,
                                  std::shared_ptr<http::HttpClient> client,
                                  runtime::Shared<std::vector<std::string>> active,
                                  runtime::Shared<BandwidthStats> stats,
                                  runtime::Shared<std::vector<DownloadResult>> results) {
    // The manager's client travels with the task; the queries build their own clients.
    (void)client;
    // 1-3.
    const auto start = Clock::now();
    auto outcome = co_await download_with_retry(ctx, request);
    const auto duration = Clock::now() - start;

    // 4.
    {
        auto ids = co_await active.lock();
        auto it = std::find(ids->begin(), ids->end(), request.id);
        if (it != ids->end()) {
            ids->erase(it);
        }
    }

    // 5. Only a success moves the statistics: stats, then the active list.
    if (outcome.ok()) {
        auto s = co_await stats.lock();
        uint64_t active_now = 0;
        {
            auto ids = co_await active.lock();
            active_now = ids->size();
        }
        s->record_success(outcome.value().second, duration, Clock::now() - start, active_now);
    }

    // 6. A failure is not logged; it shows only in the result.
    DownloadResult result;
    result.request_id = request.id;
    result.duration = duration;
    if (outcome.ok()) {
        result.status = DownloadStatus::completed();
        result.bytes_downloaded = outcome.value().second;
        result.data = std::move(outcome.value().first);
    } else {
        result.status = DownloadStatus::failed(std::move(outcome).error());
    }
    auto list = co_await results.lock();
    list->push_back(std::move(result));
}

// Records what the signal's wait saw. The race may discard this branch's result after it has
// already taken the new value (both waits finished on one pass), so the loop reads the flag
// rather than the race's answer.
runtime::Task<void> await_change(runtime::WatchReceiver<bool>& receiver, bool& sender_alive,
                                 bool& changed) {
    sender_alive = co_await receiver.changed();
    changed = true;
}

}  // namespace

void BandwidthStats::record_success(uint64_t bytes, Clock::duration duration,
                                    Clock::duration since_start, uint64_t active_now) {
    total_bytes += bytes;
    active_downloads = active_now;
    current_bytes_per_sec = static_cast<double>(bytes) / std::max(seconds(duration), 0.1);
    if (total_bytes != 0) {
        average_bytes_per_sec =
            static_cast<double>(total_bytes) / std::max(seconds(since_start), 0.1);
    }
}

NetworkManager::NetworkManager(NetworkConfig config, std::shared_ptr<http::HttpClient> client)
    : config_(std::move(config)),
      client_(std::move(client)),
      shutdown_(std::make_shared<runtime::WatchSender<bool>>(runtime::make_watch(false).first)) {}

Result<std::shared_ptr<NetworkManager>, std::string> NetworkManager::with_config(
    NetworkConfig config) {
    http::ClientConfig client_config;
    client_config.timeout = std::chrono::seconds(config.timeout_secs);
    auto client = http::HttpClient::build(client_config);
    if (!client.ok()) {
        return err("Failed to create HTTP client: " + client.error());
    }
    auto shared_client = std::make_shared<http::HttpClient>(std::move(client).value());
    return std::shared_ptr<NetworkManager>(
        new NetworkManager(std::move(config), std::move(shared_client)));
}

runtime::Task<void> NetworkManager::queue_prefetch_cell(DownloadRequest request) {
    auto queue = co_await queue_.lock();
    // 1-2. Append, then a stable re-sort: equal priorities keep their arrival order.
    queue->push_back(std::move(request));
    std::vector<DownloadRequest> all(std::make_move_iterator(queue->begin()),
                                     std::make_move_iterator(queue->end()));
    queue->clear();
    std::stable_sort(
        all.begin(), all.end(),
        [](const DownloadRequest& a, const DownloadRequest& b) { return a.priority > b.priority; });
    for (auto& r : all) {
        queue->push_back(std::move(r));
    }
}

runtime::Task<uint64_t> NetworkManager::queue_length() const {
    auto queue = co_await queue_.lock();
    co_return static_cast<uint64_t>(queue->size());
}

runtime::Task<uint64_t> NetworkManager::active_download_count() const {
    auto ids = co_await active_.lock();
    co_return static_cast<uint64_t>(ids->size());
}

runtime::Task<BandwidthStats> NetworkManager::bandwidth_stats() const {
    auto stats = co_await stats_.lock();
    co_return *stats;
}

runtime::Task<std::vector<DownloadRequest>> NetworkManager::queued_requests() const {
    auto queue = co_await queue_.lock();
    co_return std::vector<DownloadRequest>(queue->begin(), queue->end());
}

runtime::Task<std::vector<std::string>> NetworkManager::active_ids() const {
    auto ids = co_await active_.lock();
    co_return *ids;
}

runtime::Task<std::vector<DownloadResult>> NetworkManager::results() const {
    auto list = co_await results_.lock();
    co_return *list;
}

runtime::Task<void> NetworkManager::process_continuously(uint64_t interval_ms) {
    // 1.
    auto receiver = shutdown_->subscribe();
    bool sender_alive = true;
    bool changed = false;
    // 2.
    for (;;) {
        // 2.3 The signal changed: read its current value.
        if (changed) {
            changed = false;
            if (sender_alive && receiver.borrow()) {
                KLOG_INFO("Download processor shutting down");
                co_return;
            }
        }
        const auto interval = scaled(interval_ms, config_.time_scale);
        if (!sender_alive) {
            // Nothing can signal any more: only the timer is left to wait for.
            co_await runtime::sleep_for(interval);
            co_await process_next();
            continue;
        }
        // 2.1 A fresh timer against a change of the signal.
        const std::size_t first = co_await runtime::race(
            runtime::sleep_for(interval), await_change(receiver, sender_alive, changed));
        // 2.2 Timer first: one step of the queue, then the next pass.
        if (first == 0) {
            co_await process_next();
        }
    }
}

runtime::Task<std::optional<std::string>> NetworkManager::process_next() {
    // 1. Queue, then the active list; the guards go in reverse order on return.
    auto queue = co_await queue_.lock();
    auto ids = co_await active_.lock();
    // 2.
    if (ids->size() >= config_.max_concurrent_downloads || queue->empty()) {
        co_return std::nullopt;
    }
    // 3. The task is detached on the current runtime.
    DownloadRequest request = std::move(queue->front());
    queue->pop_front();
    ids->push_back(request.id);
    std::string id = request.id;
    auto ex = co_await asio::this_coro::executor;
    runtime::Runtime::spawn_on(
        ex, download_task(DownloadContext{config_.overpass_url, config_.time_scale},
                          std::move(request), client_, active_, stats_, results_));
    // 4.
    co_return id;
}

runtime::Task<Result<DownloadPayload, std::string>> NetworkManager::execute_osm_download_with_retry(
    DownloadRequest request) const {
    co_return co_await download_with_retry(
        DownloadContext{config_.overpass_url, config_.time_scale}, std::move(request));
}

runtime::Task<Result<DownloadPayload, std::string>> NetworkManager::execute_osm_download(
    DownloadRequest request) const {
    co_return co_await download_once(DownloadContext{config_.overpass_url, config_.time_scale},
                                     std::move(request));
}

void NetworkManager::request_shutdown() {
    shutdown_->send(true);
}

runtime::Task<void> NetworkManager::mark_active_for_tests(std::vector<std::string> ids) {
    auto active = co_await active_.lock();
    for (auto& id : ids) {
        active->push_back(std::move(id));
    }
}

}  // namespace kestrin_core::core::network
