// The light half of the prefetch handle: the status snapshot and the handle's name, for code that
// shows the status or passes the handle on without awaiting it (the displayed state, the views).
// The full declaration, with the asynchronous runtime it needs, is core/prefetch_integration.hpp.
#pragma once

#include <cstdint>

namespace kestrin_core::core::prefetch_integration {

// A status snapshot; its values may come from three different instants.
struct PrefetchStatus {
    uint64_t queue_length = 0;
    uint64_t active_downloads = 0;
    uint64_t total_bytes = 0;
    double current_bytes_per_sec = 0.0;  // bytes/s
    bool operator==(const PrefetchStatus&) const = default;
};

class PrefetchService;

}  // namespace kestrin_core::core::prefetch_integration
