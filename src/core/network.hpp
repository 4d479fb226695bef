// The prefetch download queue: requests ordered by priority, a processor that starts the front
// request at a fixed interval while fewer than the configured number of downloads run, and per
// finished download a result and an update of the bandwidth statistics. A download is one OSM
// download sequence for the request's area, without the map cache, retried with back-off.
//
// Every operation except with_config is a coroutine on the awaiting thread's runtime. The
// shared fields sit behind AsyncMutexes, which work across the runtimes of several threads.
// Lock orders: process_next takes the queue, then the active list; a finishing download takes
// the statistics, then the active list; everything else holds one lock at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace kestrin_core::core::network {

struct NetworkConfig {
    uint64_t max_concurrent_downloads = 3;  // no new download starts while this many run
    uint64_t timeout_secs = 60;             // s, request timeout of the manager's client
    // Carried for callers; no operation reads them.
    std::optional<uint64_t> bandwidth_limit_bytes_per_sec;
    uint64_t retry_base_delay_ms = 1000;
    uint32_t max_retries = 3;
    bool enable_compression = true;
    // Endpoint of the prefetch downloads; empty means the loader's public default.
    std::string overpass_url;
    // Multiplies every wait of the manager (the processor interval and the back-off delays).
    // 1.0 in the running program; tests shrink it so that back-off does not take seconds.
    double time_scale = 1.0;
};

// One queued region.
struct DownloadRequest {
    std::string id;  // "prefetch_" + 27-digit identifier
    std::chrono::steady_clock::time_point created_at;
    double center_lat = 0.0;          // degrees
    double center_lon = 0.0;          // degrees
    double radius_m = 0.0;            // m
    uint32_t retries = 0;             // the download task counts its own attempts
    uint8_t priority = 0;             // higher is served first
    std::optional<std::string> note;  // carried, never set or read
};

struct DownloadStatus {
    enum class Kind { Completed, Failed };
    Kind kind = Kind::Completed;
    std::string error;  // the final error text when failed

    static DownloadStatus completed() { return {Kind::Completed, {}}; }
    static DownloadStatus failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool is_completed() const { return kind == Kind::Completed; }
    bool operator==(const DownloadStatus&) const = default;
};

// The outcome of one download task.
struct DownloadResult {
    std::string request_id;
    DownloadStatus status;
    std::optional<std::string> data;  // compact JSON of the map data; only when completed
    uint64_t bytes_downloaded = 0;    // length of data; 0 when failed
    std::chrono::steady_clock::duration duration{};  // task start to end of its last attempt
};

struct BandwidthStats {
    uint64_t total_bytes = 0;
    double current_bytes_per_sec = 0.0;  // last download's bytes / max(its duration, 0.1 s)
    double average_bytes_per_sec = 0.0;  // total_bytes / max(time since that task began, 0.1 s)
    uint64_t active_downloads = 0;       // ids still active after that download left
    bool operator==(const BandwidthStats&) const = default;

    // The update after a completed download: `duration` is the task's measured duration,
    // `since_start` the time from the task's start until now, `active_now` the active ids left.
    void record_success(uint64_t bytes, std::chrono::steady_clock::duration duration,
                        std::chrono::steady_clock::duration since_start, uint64_t active_now);
};

// Bytes and their count.
using DownloadPayload = std::pair<std::string, uint64_t>;

class NetworkManager {
  public:
    // Fails with "Failed to create HTTP client: {}" when the client cannot be built.
    static Result<std::shared_ptr<NetworkManager>, std::string> with_config(NetworkConfig config);

    // Adds a request and re-sorts the queue by priority, highest first; equal priorities keep
    // their order, so a new request lands after all of equal or higher priority.
    runtime::Task<void> queue_prefetch_cell(DownloadRequest request);

    runtime::Task<uint64_t> queue_length() const;
    runtime::Task<uint64_t> active_download_count() const;
    runtime::Task<BandwidthStats> bandwidth_stats() const;
    // Copies, for callers that read the queue or the finished downloads.
    runtime::Task<std::vector<DownloadRequest>> queued_requests() const;
    runtime::Task<std::vector<std::string>> active_ids() const;
    runtime::Task<std::vector<DownloadResult>> results() const;

    // The processor loop: every `interval_ms` (times the time scale) it runs process_next to
    // completion; it ends when the shutdown signal turns true. The caller keeps the manager
    // alive for as long as the loop runs.
    runtime::Task<void> process_continuously(uint64_t interval_ms);

    // Starts the front request as a detached download task on the current runtime unless
    // max_concurrent_downloads are active or the queue is empty; returns the started id.
    runtime::Task<std::optional<std::string>> process_next();

    // Up to four attempts with waits of 1000, 2000 and 4000 ms (times the time scale).
    runtime::Task<Result<DownloadPayload, std::string>> execute_osm_download_with_retry(
        DownloadRequest request) const;
    // One download of the request's area, no map cache; the compact JSON of the map data.
    runtime::Task<Result<DownloadPayload, std::string>> execute_osm_download(
        DownloadRequest request) const;

    // Sends true on the shutdown signal, ending process_continuously. The application never
    // calls it; tests do.
    void request_shutdown();

    const NetworkConfig& config() const { return config_; }

    // Test hook: the ids in the active list as if their downloads were running.
    runtime::Task<void> mark_active_for_tests(std::vector<std::string> ids);

  private:
    NetworkManager(NetworkConfig config, std::shared_ptr<http::HttpClient> client);

    NetworkConfig config_;
    std::shared_ptr<http::HttpClient> client_;
    runtime::Shared<std::deque<DownloadRequest>> queue_;
    runtime::Shared<std::vector<std::string>> active_;
    runtime::Shared<BandwidthStats> stats_;
    runtime::Shared<std::vector<DownloadResult>> results_;
    std::shared_ptr<runtime::WatchSender<bool>> shutdown_;
};

}  // namespace kestrin_core::core::network
