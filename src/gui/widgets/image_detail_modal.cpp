/*
 * Draws the image detail view: a header row with previous and next buttons, a position counter, a
 * metadata toggle and a close button, then a side panel of view controls beside a main column that
 * shows either the image viewer or a metadata sheet. show_image_detail_modal is the entry point
 * and returns the header's action for the caller to carry out. The zoom, fit and pan controls
 * change the shared ImageViewer directly, and the toggle flips the caller's show_image_metadata
 * flag, which picks the main column's content on this and later frames. The helpers shorten long
 * names and paths and format the aspect ratio.
 */
#include "gui/widgets/image_detail_modal.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "core/utf8.hpp"
#include "gui/ui.hpp"
#include "gui/widgets/tooltip.hpp"

namespace kestrin_core::gui::widgets::image_detail_modal {

using image_viewer::ImageViewer;
using image_viewer::Vec2;

// Names up to kSideNameLimit bytes pass unchanged; longer ones are cut by the UTF-8 helper, so a
// caller can detect a cut by comparing sizes.
std::string_view side_panel_name(std::string_view name) {
    if (name.size() <= kSideNameLimit) {
        return name;
    }
    return core::utf8::cut_prefix(name, kSideNameCut);
}

// Up to 60 bytes the path is shown whole; a 100-byte ASCII path becomes "..." plus its last 57
// characters, 60 in all.
std::string shortened_path(std::string_view text) {
    if (text.size() <= 60) {
        return std::string(text);
    }
    // Drop (length - 57) characters from the front: the last 57 for a plain ASCII path.
    return "..." + std::string(core::utf8::skip_chars(text, text.size() - 57));
}

std::string aspect_ratio_text(uint32_t width, uint32_t height) {
    // Only 0 × 0 gives NaN; a non-zero width over a zero height gives infinity, which fmt prints
    // as "inf". 1920 × 1080 gives 1.777…, shown as "1.78".
    const float ratio = static_cast<float>(width) / static_cast<float>(height);
    if (std::isnan(ratio)) {
        return "NaN";  // 0 x 0
    }
    return fmt::format("{:.2f}", static_cast<double>(ratio));
}

namespace {

// Also the fill of every framed button in the header and side panel.
theme::Rgba header_fill(bool dark) {
    return dark ? theme::rgb(50, 55, 60) : theme::rgb(240, 245, 250);
}

// Rounding 6, stroke 1.0 in c6, the header fill; the hover text when given.
bool framed_button(std::string_view text, float text_size, Vec2 min_size,
                   const theme::ThemePalette& palette, bool dark,
                   std::string_view hover_text = {}) {
    const bool clicked = image_viewer::styled_button(text, text_size, min_size, 6.0f, 1.0f,
                                                     palette[6], header_fill(dark));
    // The tooltip reads the hover state of the button just drawn, so it has to follow it directly;
    // buttons without hover text get none.
    if (!hover_text.empty()) {
        tooltip::with_tooltip(ImGui::IsItemHovered(), hover_text);
    }
    return clicked;
}

// position is zero-based and shown one-based; with no position the counter shows 1.
ImageDetailAction header(std::optional<std::size_t> position, std::size_t n,
                         const theme::ThemePalette& palette, bool dark, bool& show_image_metadata) {
    constexpr float kRow = 32.0f;
    ImageDetailAction action = ImageDetailAction::None;
    const float row_y = ImGui::GetCursorPosY();
    // Centres the 18-point title in the 32-point row, then restores row_y so the right-aligned
    // buttons start at the row's top.
    ImGui::SetCursorPosY(row_y + (kRow - ui::line_height(18)) * 0.5f);
    ui::label("Image Detail", ui::strong({18, palette[5]}));
    ImGui::SetCursorPosY(row_y);
    ui::right_aligned(
        "##image_detail_header",
        [&] {
            // Navigation and the counter appear only with two or more images.
            if (n >= 2) {
                if (framed_button("←", 20, {40, 32}, palette, dark, "Previous image (←)")) {
                    action = ImageDetailAction::Previous;
                }
                ImGui::SameLine(0.0f, 8.0f);
                const float y = ImGui::GetCursorPosY();
                ImGui::SetCursorPosY(y + (kRow - ui::line_height(12)) * 0.5f);
                // Position 0 of 5 images reads "1 / 5".
                ui::label(fmt::format("{} / {}", position ? *position + 1 : 1, n),
                          {12, theme::muted_text(dark)});
                ImGui::SameLine(0.0f, 8.0f);
                // Restores the row's top so the next button lines up with the previous one rather
                // than with the lowered counter.
                ImGui::SetCursorPosY(y);
                if (framed_button("→", 20, {40, 32}, palette, dark, "Next image (→)")) {
                    action = ImageDetailAction::Next;
                }
                ImGui::SameLine(0.0f, 16.0f);
            }
            // The flag is read before the click, so the icon and the tooltip offer the other view:
            // the image while metadata is shown.
            const bool on = show_image_metadata;
            if (framed_button(on ? "🖼️" : "ℹ️", 14, {40, 32}, palette, dark,
                              on ? "Show image" : "Show metadata")) {
                show_image_metadata = !show_image_metadata;
            }
            ImGui::SameLine(0.0f, 8.0f);
            if (framed_button("✕", 16, {32, 32}, palette, dark, "Close (Esc)")) {
                action = ImageDetailAction::Close;
            }
        },
        kRow);
    return action;
}

void section_break() {
    ui::vgap(16);
    ui::separator(6);
    ui::vgap(12);
}

void side_panel(const image_gallery::ImageEntry& entry, ImageViewer& viewer,
                const theme::ThemePalette& palette, bool dark) {
    const ui::FrameStyle style = ui::FrameStyle()
                                     .with_margin(16)
                                     .with_rounding(12)
                                     .with_fill(palette[2])
                                     .with_border(0.5f, palette[6])
                                     .with_shadow(8, theme::rgba(0, 0, 0, dark ? 120 : 20))
                                     .with_full_width();
    const image_loader::ImageMetadata& m = entry.metadata;
    // The panel's content is drawn inside the rounded, shadowed frame that fills the side column's
    // width.
    ui::frame(style, [&] {
        const std::string_view name = side_panel_name(m.file_name);
        // Wrapped: even a cut name is wider than a narrow panel.
        ui::wrapped_label(name, ui::strong({14, palette[5]}));
        // A size change means the name was cut; the full name is then offered on hover.
        if (name.size() != m.file_name.size()) {
            tooltip::with_tooltip(ImGui::IsItemHovered(), m.file_name);
        }
        ui::vgap(12);
        ui::label(fmt::format("{} × {}", m.width, m.height), {13, theme::strong_text(dark)});
        ui::label(fmt::format("{} • {}", m.format, m.file_size_human()),
                  {11, theme::muted_text(dark)});
        section_break();

        ui::label("View Mode", ui::strong({11, palette[5]}));
        ui::vgap(8);
        // Fit is drawn as active while the viewer's fit flag is set.
        if (image_viewer::mode_button("Fit", 11, {45, 28}, 1.0f, viewer.fit, palette)) {
            viewer.fit_to_canvas();
        }
        ImGui::SameLine();
        if (image_viewer::mode_button("1:1", 11, {45, 28}, 1.0f, viewer.one_to_one_active(),
                                      palette)) {
            viewer.one_to_one();
        }
        section_break();

        ui::label("Zoom", ui::strong({11, palette[5]}));
        ui::vgap(8);
        if (framed_button("−", 14, {28, 28}, palette, dark)) {
            viewer.zoom_out_step();
        }
        ImGui::SameLine();
        {
            const float y = ImGui::GetCursorPosY();
            // Centres the 11-point zoom label within the 28-point button height.
            ImGui::SetCursorPosY(y + (28.0f - ui::line_height(11)) * 0.5f);
            // A zoom of 1.5 shows "150%".
            ui::label(fmt::format("{:.0f}%", static_cast<double>(viewer.zoom) * 100.0),
                      {11, theme::strong_text(dark)});
            ImGui::SameLine(0.0f, 8.0f);
            // Back to the row's top so the "+" button aligns with the "−" button.
            ImGui::SetCursorPosY(y);
        }
        if (framed_button("+", 14, {28, 28}, palette, dark)) {
            viewer.zoom_in_step();
        }
        ui::vgap(12);
        image_viewer::zoom_slider(viewer, palette, dark);
        section_break();

        if (framed_button("Reset Pan", 11, {0, 28}, palette, dark)) {
            viewer.reset_pan();
        }
    });
}

void metadata_sheet(const image_gallery::ImageEntry& entry, const theme::ThemePalette& palette,
                    bool dark) {
    const ui::FrameStyle style =
        ui::FrameStyle()
            .with_margin(32)
            .with_rounding(12)
            .with_fill(dark ? theme::rgb(20, 25, 35) : theme::rgb(248, 250, 252))
            .with_border(1, palette[6])
            .with_shadow(8, theme::rgba(0, 0, 0, dark ? 120 : 20))
            .with_full_width();
    const image_loader::ImageMetadata& m = entry.metadata;
    ui::frame(style, [&] {
        ui::vgap(40);
        ui::centered_label("📄", {64});
        ui::vgap(20);
        ui::centered_label(m.file_name, ui::strong({20, palette[5]}));
        ui::vgap(24);

        // The path is converted to UTF-8 lossily; the full converted path stays for the Path row's
        // tooltip while the shortened one is shown.
        const std::string path = core::utf8::lossy(m.path.string());
        const std::string shown_path = shortened_path(path);
        struct Row {
            std::string_view label;
            std::string value;
            ui::TextStyle style;
        };
        const ui::TextStyle value_style{13, theme::strong_text(dark)};
        const Row rows[] = {
            {"Dimensions", fmt::format("{} × {}", m.width, m.height), value_style},
            {"Format", m.format, value_style},
            {"File Size", m.file_size_human(), value_style},
            {"Aspect Ratio", aspect_ratio_text(m.width, m.height), value_style},
            {"Path", shown_path, ui::italic({11, theme::muted_text(dark)})},
        };
        const ui::TextStyle label_style{12, theme::muted_text(dark)};
        // Both columns are at least 120 points and widen to their widest label and value.
        float label_w = 120.0f;
        float value_w = 120.0f;
        for (const Row& r : rows) {
            label_w = std::max(label_w, ui::text_width(r.label, label_style));
            value_w = std::max(value_w, ui::text_width(r.value, r.style));
        }
        // The two-column grid, centred in the sheet.
        const float grid_w = label_w + 16.0f + value_w;
        // Centres the grid in the sheet; the clamp at 0 makes a sheet narrower than the grid start
        // at its left edge instead of before it.
        const float x0 = ImGui::GetCursorPosX() +
                         std::max(0.0f, (ImGui::GetContentRegionAvail().x - grid_w) * 0.5f);
        // Item spacing of 16 × 12 puts 12 points between rows; it is popped after the loop.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(16.0f, 12.0f));
        for (const Row& r : rows) {
            ImGui::SetCursorPosX(x0);
            ui::label(r.label, label_style);
            // An absolute offset, so every value starts at the same x whatever its label's width.
            ImGui::SameLine(x0 + label_w + 16.0f);
            ui::label(r.value, r.style);
            if (r.label == "Path") {
                tooltip::with_tooltip(ImGui::IsItemHovered(), path);
            }
        }
        ImGui::PopStyleVar();
        ui::vgap(40);
        // The empty item carries the cursor past the last gap so it counts toward the frame's
        // height.
        ImGui::Dummy(ImVec2(0, 0));
    });
}

}  // namespace

ImageDetailAction show_image_detail_modal(const frame_input::FrameInput& input,
                                          const image_gallery::ImageEntry& entry,
                                          std::optional<std::size_t> position, std::size_t n,
                                          ImageViewer& viewer, const theme::ThemePalette& palette,
                                          bool dark, bool& show_image_metadata) {
    // 1. Header.
    const ImageDetailAction action = header(position, n, palette, dark, show_image_metadata);

    // 2.
    ui::vgap(16);
    ui::separator(6);
    ui::vgap(12);

    // 3, 4. Two equal columns; the left one narrowed to the side panel's width.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The side panel takes a quarter of the width, at most 280 points: 1000 gives 250, 1400 gives
    // 280.
    const float side = std::min(avail.x * 0.25f, 280.0f);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The main column takes the right half; with 1000 points and spacing 8 it is 496 wide and
    // starts at 504, so the 250-point side panel leaves the rest of the left half empty.
    const float column_w = std::max(1.0f, (avail.x - spacing) * 0.5f);
    // Clamped to at least 1 because a child size of 0 makes the toolkit fill the remaining space.
    const float height = std::max(1.0f, avail.y);
    const ImVec2 start = ImGui::GetCursorPos();

    if (ImGui::BeginChild("##image_detail_side", ImVec2(std::max(1.0f, side), height))) {
        side_panel(entry, viewer, palette, dark);
    }
    // EndChild runs whatever BeginChild returned, as the toolkit requires.
    ImGui::EndChild();

    // Back to the top of the columns so the main column sits beside the side panel rather than
    // below it.
    ImGui::SetCursorPos(ImVec2(start.x + column_w + spacing, start.y));
    // In image mode the column has no scrollbar and does not scroll with the mouse wheel, leaving
    // the whole area to the viewer; the metadata sheet can scroll.
    const ImGuiWindowFlags main_flags =
        show_image_metadata ? ImGuiWindowFlags_None
                            : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::BeginChild("##image_detail_main", ImVec2(column_w, height), false, main_flags)) {
        if (show_image_metadata) {
            metadata_sheet(entry, palette, dark);
        } else {
            viewer.show_with_toolbar(input, entry.id, entry.image, palette, dark, false);
        }
    }
    ImGui::EndChild();
    return action;
}

}  // namespace kestrin_core::gui::widgets::image_detail_modal
