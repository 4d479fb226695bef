/*
 * Draws the prefetch status card from an optional status snapshot and provides the byte and rate
 * formatting it uses. show_prefetch_dashboard draws inside an ImGui ID scope and a framed card: a
 * header with a busy/idle badge, then rows written by value_row. format_rate truncates the rate
 * through rate_to_count and passes the count to format_bytes. An empty snapshot shows only the
 * header and an unavailable notice, with no badge.
 */
#include "gui/widgets/prefetch_dashboard.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <imgui.h>

#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::prefetch_dashboard {

namespace {

constexpr float kCaptionSize = 11.0f;

// A muted caption on the left and its value right-aligned in the same row.
void value_row(std::string_view id, std::string_view caption, const std::string& value,
               theme::Rgba value_colour, bool dark) {
    ui::label(caption, {kCaptionSize, theme::muted_text(dark)});
    ui::right_aligned(id, [&] { ui::label(value, ui::strong({kCaptionSize, value_colour})); });
}

}  // namespace

std::string format_bytes(uint64_t bytes) {
    // Below one kilobyte the count prints whole with no decimals, e.g. 1023 gives "1023 B".
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    static constexpr std::array<std::string_view, 4> kUnits{"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Each pass divides by 1024 and moves up one unit, stopping at TB. For example, 5 × 1024⁵
    // bytes starts as 5 × 1024⁴ KB and reaches 5120 in TB after three passes, so it prints "5120.0
    // TB".
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    // The division stops only at 1024 or above, so rounding can print 1024.0 in the lower unit:
    // 1048575 bytes is 1023.999 KB and prints "1024.0 KB".
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

uint64_t rate_to_count(double bytes_per_sec) {
    // NaN is tested first because it fails every comparison, so it would otherwise reach the cast.
    // Zero and negative rates also give 0.
    if (std::isnan(bytes_per_sec) || bytes_per_sec <= 0.0) {
        return 0;
    }
    // 2^64 is exactly representable; anything at or beyond it saturates.
    if (bytes_per_sec >= 18446744073709551616.0) {
        return std::numeric_limits<uint64_t>::max();
    }
    // The cast truncates toward zero: 2047.9 becomes 2047, which format_bytes prints as "2.0 KB".
    return static_cast<uint64_t>(bytes_per_sec);
}

std::string format_rate(double bytes_per_sec) {
    return fmt::format("{}/s", format_bytes(rate_to_count(bytes_per_sec)));
}

void show_prefetch_dashboard(
    const std::optional<core::prefetch_integration::PrefetchStatus>& status,
    const theme::ThemePalette& palette, bool dark) {
    const ui::FrameStyle style =
        ui::FrameStyle()
            .with_margin(16)
            .with_rounding(12)
            .with_border(1, dark ? theme::rgb(48, 54, 61) : theme::rgb(208, 215, 222))
            .with_shadow(4, theme::rgba(0, 0, 0, 25))
            .with_fill(dark ? theme::rgb(22, 27, 34) : theme::rgb(255, 255, 255))
            .with_full_width();

    // Scopes the row ids ("badge", "queued", ...) to this card. The early return inside the frame
    // lambda leaves only the lambda, so the matching PopID below always runs.
    ImGui::PushID("prefetch_dashboard");
    ui::frame(style, [&] {
        const theme::Rgba muted = theme::muted_text(dark);
        const float header_height = ImGui::GetTextLineHeight();
        ui::label("🚀 Prefetch Status", ui::strong({13.0f, palette[5]}));
        if (status) {
            // The badge reads Active while anything is queued or downloading, even if no bytes are
            // moving.
            const bool busy = status->queue_length > 0 || status->active_downloads > 0;
            ui::right_aligned(
                "badge",
                [&] {
                    if (busy) {
                        ui::label("● Active", {10.0f, palette[9]});
                    } else {
                        ui::label("○ Idle", {10.0f, muted});
                    }
                },
                header_height);
        }
        ui::vgap(12.0f);
        // Without a snapshot, the card shows only the header and this notice. The return exits the
        // frame lambda, not the function.
        if (!status) {
            ui::label("Prefetch service not available", {kCaptionSize, muted});
            return;
        }
        value_row("queued", "Queued:", fmt::format("{}", status->queue_length), palette[5], dark);
        ui::vgap(6.0f);
        value_row("active", "Active:", fmt::format("{}", status->active_downloads), palette[5],
                  dark);
        ui::vgap(6.0f);
        const bool moving = status->current_bytes_per_sec > 0.0;
        // The downloaded total appears once any bytes have arrived or while a transfer is moving.
        // A zero total with a positive rate still shows "0 B".
        if (moving || status->total_bytes != 0) {
            ui::separator(8.0f);
            value_row("downloaded", "Downloaded:", format_bytes(status->total_bytes), palette[5],
                      dark);
            ui::vgap(6.0f);
        }
        // The speed row appears only for a positive rate. NaN fails the comparison and hides it,
        // as does zero.
        if (moving) {
            value_row("speed", "Speed:", format_rate(status->current_bytes_per_sec), palette[9],
                      dark);
        }
    });
    ImGui::PopID();
}

}  // namespace kestrin_core::gui::widgets::prefetch_dashboard
