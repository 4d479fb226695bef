// Reads the run metrics back through the reader that init_metrics installed. The metrics are
// process-wide, so tests compare a snapshot taken before with one taken after.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "core/metrics.hpp"

namespace kestrin_core::testing {

inline core::metrics::ResourceMetrics run_metrics_snapshot() {
    (void)core::logging::init_metrics();  // a second call only reports that it is set up
    auto reader = core::logging::metrics_reader();
    EXPECT_NE(reader, nullptr);
    if (!reader) {
        return {};
    }
    auto collected = reader->collect();
    EXPECT_TRUE(collected.ok());
    return collected.ok() ? collected.value() : core::metrics::ResourceMetrics{};
}

inline uint64_t run_counter(const core::metrics::ResourceMetrics& m, std::string_view name,
                            const core::metrics::Attributes& attributes = {}) {
    const auto* data = m.find("localization", name);
    return data ? data->counter_value(attributes) : 0;
}

inline uint64_t run_counter_delta(const core::metrics::ResourceMetrics& before,
                                  const core::metrics::ResourceMetrics& after,
                                  std::string_view name,
                                  const core::metrics::Attributes& attributes = {}) {
    return run_counter(after, name, attributes) - run_counter(before, name, attributes);
}

inline uint64_t run_duration_count(const core::metrics::ResourceMetrics& m) {
    const auto* data = m.find("localization", "localization_duration_ms");
    const auto* point = data ? data->histogram() : nullptr;
    return point ? point->count : 0;
}

inline double run_duration_sum(const core::metrics::ResourceMetrics& m) {
    const auto* data = m.find("localization", "localization_duration_ms");
    const auto* point = data ? data->histogram() : nullptr;
    return point ? point->sum : 0.0;
}

}  // namespace kestrin_core::testing
