// The prefetch handle the application holds: the planner and the download queue together.
// Its three operations are awaited by worker threads, each on its own runtime: the service
// thread starts the processor, a processing thread turns a pose into queued requests, a status
// thread takes a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/network.hpp"
#include "core/prefetch.hpp"
#include "core/prefetch_integration_fwd.hpp"
#include "core/runtime.hpp"
#include "core/types.hpp"

namespace kestrin_core::core::prefetch_integration {

// "prefetch_" followed by a fresh 27-digit K-sortable identifier (36 characters).
std::string new_request_id();

class PrefetchService {
  public:
    PrefetchService(prefetch::PrefetchManager manager,
                    std::shared_ptr<network::NetworkManager> network);

    // Spawns the processor loop on the awaiting thread's runtime and returns at once; the
    // caller keeps that runtime running (the service thread does so for the program's life).
    runtime::Task<void> start_download_processor(uint64_t interval_ms);

    // Queue length, active downloads and byte counts, each read under its own lock.
    runtime::Task<PrefetchStatus> status() const;

    // Updates the planner with the pose, queues one request per planned region in priority
    // order and marks each region as known; returns the queued request ids.
    runtime::Task<std::vector<std::string>> process_pose(types::PoseWithCovariance pose);

    const std::shared_ptr<network::NetworkManager>& network() const { return network_; }
    // The planner behind its lock (tests and the dashboard's readers).
    const runtime::Shared<prefetch::PrefetchManager>& manager() const { return manager_; }

  private:
    runtime::Shared<prefetch::PrefetchManager> manager_;
    std::shared_ptr<network::NetworkManager> network_;
};

}  // namespace kestrin_core::core::prefetch_integration
