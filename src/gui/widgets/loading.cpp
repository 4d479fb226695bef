/*
 * Draws busy indicators. One is a spinner that only paints, centred in the free region or at a
 * given point. The other is an overlay that veils the region and stacks, in a vertically centred
 * block, the spinner, a message, an optional progress bar with its percentage and an optional
 * Cancel button. The block's height is summed up front from the same gaps and item sizes that are
 * then laid out, so the two must change together. Cancel writes into the caller's overlay state.
 */
#include "gui/widgets/loading.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <imgui.h>

#include "core/log.hpp"
#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::loading {

void show_loading_spinner(const theme::ThemePalette& palette, float size) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Centres on the free region but reserves no space, so the caller's layout is unchanged.
    paint_loading_spinner(palette, ImVec2(pos.x + avail.x * 0.5f, pos.y + avail.y * 0.5f), size);
}

void paint_loading_spinner(const theme::ThemePalette& palette, ImVec2 centre, float size) {
    constexpr double kPi = std::numbers::pi;
    constexpr std::array<uint8_t, 8> kAlpha = {255, 232, 210, 188, 165, 143, 121, 98};
    const double t = ImGui::GetTime();
    // 2 · 2π radians per second gives two full turns a second, wrapped into 0..2π.
    const double angle = std::fmod(t * 2.0 * 2.0 * kPi, 2.0 * kPi);
    // With size 40 the dots sit on a 16-point radius and have a 4-point radius, so the figure
    // spans 40 points.
    const float r = 0.4f * size;
    const float dot = 0.1f * size;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int k = 0; k < 8; ++k) {
        // Eight dots 3π/16 (33.75°) apart cover a 270° arc starting at the top, with alpha falling
        // from 255 on the first dot to 98 on the last.
        const double a = angle - kPi / 2.0 + (k + 0.5) * 3.0 * kPi / 16.0;
        const ImVec2 p(centre.x + r * static_cast<float>(std::cos(a)),
                       centre.y + r * static_cast<float>(std::sin(a)));
        dl->AddCircleFilled(p, dot, palette[7].with_alpha(kAlpha[k]).u32());
    }
}

namespace {

constexpr float kBarWidth = 300.0f;  // points
constexpr float kBarHeight = 6.0f;   // points
constexpr float kSpinnerSize = 40.0f;

// Sets the cursor so that an item `width` wide is centred in the region [left, left + avail).
void centre_next(float left, float avail, float width) {
    ImGui::SetCursorScreenPos(
        ImVec2(left + std::max(0.0f, (avail - width) * 0.5f), ImGui::GetCursorScreenPos().y));
}

}  // namespace

void show_loading_overlay(std::string_view message, const theme::ThemePalette& palette,
                          bool /*dark*/, std::optional<float> progress, bool cancel_allowed,
                          const OverlayState& state) {
    const theme::Rgba white = theme::rgb(255, 255, 255);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(origin, ImVec2(origin.x + avail.x, origin.y + avail.y),
                      IM_COL32(0, 0, 0, 180));

    // The block's height, to centre it vertically in the veiled area.
    const ui::TextStyle message_style(14.0f, white);
    const ui::TextStyle percent_style(11.0f, white, fonts::Family::Monospace);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // The sum covers the spinner, the spacing, the 12-point gap and the message line. The
    // additions below mirror the progress and Cancel sections, whose gaps and sizes appear again
    // in the layout.
    float block = kSpinnerSize + spacing + 12.0f + ui::line_height(14.0f);
    if (progress) {
        block += 2.0f * spacing + 16.0f + kBarHeight + 6.0f +
                 ui::line_height(11.0f, fonts::Family::Monospace);
    }
    if (cancel_allowed) {
        block += spacing + 20.0f + 32.0f;
    }
    ImGui::SetCursorScreenPos(
        ImVec2(origin.x, origin.y + std::max(0.0f, (avail.y - block) * 0.5f)));

    ImGui::BeginGroup();
    // The spinner only paints; the overlay keeps its place in the block.
    centre_next(origin.x, avail.x, kSpinnerSize);
    const ImVec2 spinner_at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(kSpinnerSize, kSpinnerSize));
    paint_loading_spinner(
        palette, ImVec2(spinner_at.x + kSpinnerSize * 0.5f, spinner_at.y + kSpinnerSize * 0.5f),
        kSpinnerSize);
    ui::vgap(12.0f);
    centre_next(origin.x, avail.x, ui::text_width(message, message_style));
    ui::label(message, message_style);

    if (progress) {
        const float p = *progress;
        ui::vgap(16.0f);
        centre_next(origin.x, avail.x, kBarWidth);
        const ImVec2 track = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(kBarWidth, kBarHeight));
        dl->AddRectFilled(track, ImVec2(track.x + kBarWidth, track.y + kBarHeight),
                          white.with_alpha(30).u32(), 3.0f);
        // Only the bar is clamped: a progress of 1.5 fills all 300 points while the label reads
        // 150%.
        const float filled = std::clamp(p, 0.0f, 1.0f) * kBarWidth;
        // At zero or below, only the track is drawn.
        if (filled > 0.0f) {
            dl->AddRectFilled(track, ImVec2(track.x + filled, track.y + kBarHeight),
                              palette[7].u32(), 3.0f);
        }
        ui::vgap(6.0f);
        // The percentage is not clamped: it shows the value as it is.
        const std::string percent = fmt::format("{:.0f}%", static_cast<double>(p) * 100.0);
        centre_next(origin.x, avail.x, ui::text_width(percent, percent_style));
        ui::label(percent, percent_style);
    }

    if (cancel_allowed) {
        ui::vgap(20.0f);
        const ImVec2 min_size(100.0f, 32.0f);
        const ui::TextStyle cancel_style(12.0f, white);
        centre_next(origin.x, avail.x, ui::button_width("Cancel", cancel_style, min_size));
        // Hovered and active take the same colour as the normal state, so the Cancel button does
        // not change on hover or press.
        ImGui::PushStyleColor(ImGuiCol_Button, palette[11].with_alpha(200).vec4());
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, palette[11].with_alpha(200).vec4());
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, palette[11].with_alpha(200).vec4());
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
        const bool cancel = ui::button("Cancel", cancel_style, min_size);
        ImGui::PopStyleVar();
        ImGui::PopStyleColor(3);
        if (cancel) {
            // In the frame of the click, Cancel stops the run and clears the status, the progress
            // and the overlay flag, then logs the cancellation.
            state.is_running = false;
            state.status_message.clear();
            state.progress.reset();
            state.loading_overlay_flag = false;
            core::log::emit(core::log::Level::Info, "kestrin_core::gui::app", "src/gui/app", 513,
                            "User cancelled processing");
        }
    }
    ImGui::EndGroup();
}

}  // namespace kestrin_core::gui::widgets::loading
