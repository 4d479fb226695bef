// The shell's prefetch worker threads and the two process-wide slots through which the frame
// loop takes the prefetch status. Every worker is a detached OS thread with its own
// single-threaded runtime; nothing joins or signals it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "core/prefetch_integration.hpp"
#include "core/types.hpp"

namespace kestrin_core::gui::workers {

using core::prefetch_integration::PrefetchService;
using core::prefetch_integration::PrefetchStatus;
using Clock = std::chrono::steady_clock;

// PREFETCH_STATUS_SLOT: written (blocking) by status threads, taken (try-lock) by the UI thread.
struct PrefetchStatusSlot {
    std::mutex mutex;
    std::optional<PrefetchStatus> status;
};

// LAST_STATUS_POLL: the time of the frame loop's last status poll (UI thread only).
struct StatusPollTime {
    std::mutex mutex;
    Clock::time_point last;
};

// Created empty on first use; lives until the process ends.
const std::shared_ptr<PrefetchStatusSlot>& prefetch_status_slot();
// Created on first use holding `now` (the first frame's time).
const std::shared_ptr<StatusPollTime>& last_status_poll(Clock::time_point now = Clock::now());

// Each starter throws std::system_error when the OS refuses a thread (the program stops).
// Runs start_download_processor(1000) and then keeps its runtime running for good.
void start_prefetch_service_thread(std::shared_ptr<PrefetchService> service);
// Takes one status() snapshot into the slot, replacing one not yet taken.
void start_prefetch_status_thread(std::shared_ptr<PrefetchService> service,
                                  std::shared_ptr<PrefetchStatusSlot> slot);
// Runs process_pose(pose) and logs "Prefetch queued {} map regions".
void start_prefetch_processing_thread(std::shared_ptr<PrefetchService> service,
                                      core::types::PoseWithCovariance pose);

// The frame loop's poll: when more than one whole second has passed since LAST_STATUS_POLL,
// start a status thread (when a service exists), take the slot's content without blocking into
// `prefetch_status` (an empty or busy slot leaves it as it was) and store `now` as the poll time.
// Returns whether a poll happened.
bool poll_prefetch_status(const std::shared_ptr<PrefetchService>& service,
                          std::optional<PrefetchStatus>& prefetch_status, Clock::time_point now);

// Counts started worker threads (tests check that none starts without a service).
uint64_t started_thread_count();

}  // namespace kestrin_core::gui::workers
