// The "🚀 Prefetch Status" card: whether background prefetching is busy, how many map regions
// wait and run, and how many bytes came in at what speed. It shows the last status snapshot the
// frame loop took and keeps no state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/prefetch_integration.hpp"
#include "gui/theme.hpp"

namespace kestrin_core::gui::widgets::prefetch_dashboard {

// "1023 B", "1.0 KB", "1.5 KB", "1.0 MB", ... up to TB (5 × 1024⁵ bytes is "5120.0 TB").
std::string format_bytes(uint64_t bytes);

// The rate (bytes/s) as a whole number: fraction dropped, negative and NaN give 0, values past
// the largest count give the largest count.
uint64_t rate_to_count(double bytes_per_sec);

// "{}/s" with the rate through format_bytes ("2.0 KB/s" for 2047.9).
std::string format_rate(double bytes_per_sec);

void show_prefetch_dashboard(
    const std::optional<core::prefetch_integration::PrefetchStatus>& status,
    const theme::ThemePalette& palette, bool dark);

}  // namespace kestrin_core::gui::widgets::prefetch_dashboard
