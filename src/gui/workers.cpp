/*
 * Starts detached worker threads, each building its own runtime and running one PrefetchService
 * task inside a guard that logs any exception. Status travels in a loop: poll_prefetch_status on
 * the UI thread starts a status thread, that thread writes a snapshot into the process-wide slot,
 * and a later poll takes it out with a try-lock. The time of the last poll sits in a second static
 * slot and limits polls to one per two whole seconds.
 */
#include "gui/workers.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace kestrin_core::gui::workers {

// The worker lines belong to the application's log target.
constexpr std::string_view kLogTarget = "kestrin_core::gui::app";

namespace {

// Counted only after the std::thread constructor succeeds, so a refused thread, which throws, is
// never counted.
std::atomic<uint64_t> g_started{0};

// Builds the thread's runtime; logs and returns none when that fails.
std::optional<core::runtime::Runtime> build_runtime(std::string_view purpose) {
    auto rt = core::runtime::Runtime::build();
    if (!rt) {
        KLOG_ERROR("Failed to create async runtime for {}: {}", purpose, rt.error());
        return std::nullopt;
    }
    return std::move(rt).value();
}

template <class F>
void spawn_detached(F body) {
    std::thread thread(std::move(body));  // std::system_error when the OS refuses
    g_started.fetch_add(1);
    // After detaching, the captured shared_ptrs alone keep the service and slot alive for the
    // thread's lifetime.
    thread.detach();
}

// A failure escaping a worker's body is logged; it must not take the process down.
template <class F>
void guarded(std::string_view purpose, F&& f) {
    // Catching inside the thread matters: an exception leaving a std::thread's body calls
    // std::terminate.
    try {
        f();
    } catch (const std::exception& e) {
        KLOG_ERROR("Prefetch worker for {} failed: {}", purpose, e.what());
    } catch (...) {
        KLOG_ERROR("Prefetch worker for {} failed", purpose);
    }
}

}  // namespace

const std::shared_ptr<PrefetchStatusSlot>& prefetch_status_slot() {
    static const std::shared_ptr<PrefetchStatusSlot> slot = std::make_shared<PrefetchStatusSlot>();
    return slot;
}

const std::shared_ptr<StatusPollTime>& last_status_poll(Clock::time_point now) {
    // The static is initialised once, so only the first caller's `now` is stored; `now` from later
    // calls is ignored.
    static const std::shared_ptr<StatusPollTime> poll = [now] {
        auto p = std::make_shared<StatusPollTime>();
        p->last = now;
        return p;
    }();
    return poll;
}

void start_prefetch_service_thread(std::shared_ptr<PrefetchService> service) {
    spawn_detached([service = std::move(service)]() mutable {
        guarded("prefetch service", [&] {
            auto rt = build_runtime("prefetch service");
            if (!rt) {
                return;
            }
            rt->block_on(service->start_download_processor(1000));
            // The processor and its download tasks live on this runtime from now on.
            rt->run();
        });
    });
}

void start_prefetch_status_thread(std::shared_ptr<PrefetchService> service,
                                  std::shared_ptr<PrefetchStatusSlot> slot) {
    spawn_detached([service = std::move(service), slot = std::move(slot)]() mutable {
        guarded("prefetch status", [&] {
            auto rt = build_runtime("prefetch status");
            if (!rt) {
                return;
            }
            PrefetchStatus status = rt->block_on(service->status());
            // The lock is taken only after the status is fetched, so the slot is held just for the
            // assignment, which overwrites any snapshot not yet taken.
            std::lock_guard lock(slot->mutex);
            slot->status = status;
        });
    });
}

void start_prefetch_processing_thread(std::shared_ptr<PrefetchService> service,
                                      core::types::PoseWithCovariance pose) {
    spawn_detached([service = std::move(service), pose = std::move(pose)]() mutable {
        guarded("prefetch processing", [&] {
            auto rt = build_runtime("prefetch processing");
            if (!rt) {
                return;
            }
            std::vector<std::string> ids = rt->block_on(service->process_pose(pose));
            KLOG_INFO("Prefetch queued {} map regions", ids.size());
        });
    });
}

bool poll_prefetch_status(const std::shared_ptr<PrefetchService>& service,
                          std::optional<PrefetchStatus>& prefetch_status, Clock::time_point now) {
    const std::shared_ptr<StatusPollTime>& poll = last_status_poll(now);
    Clock::time_point last;
    {
        std::lock_guard lock(poll->mutex);
        last = poll->last;
    }
    // duration_cast truncates: 1999 ms gives 1 and no poll, while 2000 ms gives 2 and a poll, so
    // polls come at least two seconds apart.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last).count();
    if (whole_seconds <= 1) {
        return false;
    }
    const std::shared_ptr<PrefetchStatusSlot>& slot = prefetch_status_slot();
    if (service) {
        // This new thread's result is normally taken by a later poll; this call takes whatever an
        // earlier thread left.
        start_prefetch_status_thread(service, slot);
    }
    // The UI thread never waits here: a busy slot is skipped until the next poll.
    if (std::unique_lock lock(slot->mutex, std::try_to_lock); lock.owns_lock()) {
        if (slot->status) {
            prefetch_status = *slot->status;
            slot->status.reset();
        }
    }
    // Stored even when the slot was busy or no service exists, so the next poll again waits its
    // full interval.
    std::lock_guard lock(poll->mutex);
    poll->last = now;
    return true;
}

uint64_t started_thread_count() {
    return g_started.load();
}

}  // namespace kestrin_core::gui::workers
