/*
 * Draws the gallery's thumbnail grid and builds the thumbnails it shows. show_image_gallery walks
 * the entries three to a row and hands each to show_cell. show_cell fetches or creates the entry's
 * texture through create_thumbnail, draws the square and the cut name, and on hover calls
 * show_cell_tooltip with the entry's facts. Between frames only the texture store keeps anything,
 * keyed by entry id and pixels; the click is returned, and the caller owns the selection.
 */
#include "gui/widgets/image_gallery_widget.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "gui/textures.hpp"
#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::image_gallery_widget {

namespace {

// A float truncated toward zero into an unsigned size: not-a-number and negatives give 0.
uint64_t to_size(float v) {
    // Written as !(v > 0) so that not-a-number, which fails every comparison, falls into the zero
    // case together with negatives and zero.
    if (!(v > 0.0f)) {
        return 0;
    }
    // Values at or above the 32-bit maximum are capped, so create_thumbnail's casts of the result
    // to uint32_t do not wrap.
    if (v >= 4294967295.0f) {
        return 4294967295u;
    }
    return static_cast<uint64_t>(v);
}

}  // namespace

image_loader::RgbaImage create_thumbnail(const image_loader::RgbaImage& image, float max_size) {
    const auto w = static_cast<float>(image.width);
    const auto h = static_cast<float>(image.height);
    // fmin ignores a not-a-number side (0 / 0), like the scale of a zero-width image.
    const float scale = std::fmin(max_size / w, max_size / h);
    // The smaller ratio makes the longer side max_size. A 240 x 120 image with max_size 120 gets
    // scale min(0.5, 1.0) = 0.5 and a 120 x 60 thumbnail; a 60 x 30 image gets scale 2 and is
    // enlarged to 120 x 60.
    const uint64_t new_w = to_size(w * scale);
    const uint64_t new_h = to_size(h * scale);

    image_loader::RgbaImage out;
    out.width = static_cast<uint32_t>(new_w);
    out.height = static_cast<uint32_t>(new_h);
    // A side of zero, from a zero-sized source or a scale that is not a number, leaves the pixel
    // buffer empty.
    if (new_w == 0 || new_h == 0) {
        return out;
    }
    const uint64_t source_pixels = image.pixels.size() / 4;
    out.pixels.reserve(new_w * new_h * 4);
    for (uint64_t y = 0; y < new_h; ++y) {
        // Nearest-neighbour mapping back to the source: with scale 0.5, output row 3 reads source
        // row 6, and output column x reads source column 2x.
        const uint64_t sy = to_size(static_cast<float>(y) / scale);
        for (uint64_t x = 0; x < new_w; ++x) {
            const uint64_t index = sy * image.width + to_size(static_cast<float>(x) / scale);
            // An index past the buffer, as with a buffer shorter than width x height x 4 bytes,
            // gives an opaque black pixel instead of a read.
            if (index < source_pixels) {
                const uint8_t* p = image.pixels.data() + index * 4;
                out.pixels.insert(out.pixels.end(), p, p + 4);
            } else {
                out.pixels.insert(out.pixels.end(), {0, 0, 0, 255});
            }
        }
    }
    return out;
}

namespace {

constexpr float kCellTooltipWidth = 250.0f;  // points, the most the cell tooltip takes

void show_cell_tooltip(const image_gallery::ImageEntry& entry) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    // Left edge at the pointer, below the 12-point square around it.
    ImGui::SetNextWindowPos(ImVec2(p.x, p.y + 12.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(kCellTooltipWidth, FLT_MAX));
    ImGui::BeginTooltip();
    const image_loader::ImageMetadata& m = entry.metadata;
    const std::string rows[4][2] = {
        {"Name:", m.file_name},
        {"Dimensions:", fmt::format("{} × {}", m.width, m.height)},
        {"Format:", m.format},
        {"Size:", m.file_size_human()},
    };
    float label_w = 0.0f;
    // The value column starts 8 points after the widest label, so all four values line up.
    for (const auto& row : rows) {
        label_w = std::max(label_w, ui::text_width(row[0]));
    }
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 4.0f));
    const float x0 = ImGui::GetCursorPosX();
    // Values wrap inside the tooltip's width, so a long name is shown whole instead of cut off
    // at the window's edge.
    ImGui::PushTextWrapPos(kCellTooltipWidth - ImGui::GetStyle().WindowPadding.x);
    for (const auto& row : rows) {
        ui::label(row[0]);
        ImGui::SameLine(x0 + label_w + 8.0f);
        ui::label(row[1]);
    }
    ImGui::PopTextWrapPos();
    ImGui::PopStyleVar();
    ImGui::EndTooltip();
}

// One cell; true when its square was clicked.
bool show_cell(const image_gallery::ImageEntry& entry, bool is_selected,
               const theme::ThemePalette& palette, bool dark) {
    const theme::Rgba shadow =
        is_selected ? palette[7].with_alpha(100) : theme::rgba(0, 0, 0, dark ? 80 : 20);
    const ui::FrameStyle style =
        ui::FrameStyle()
            .with_margin(10)
            .with_rounding(10)
            .with_fill(dark ? theme::rgb(30, 35, 45) : theme::rgb(248, 250, 252))
            .with_border(is_selected ? 2.0f : 0.5f, is_selected ? palette[8] : palette[6])
            .with_shadow(is_selected ? 10.0f : 5.0f, shadow);

    bool clicked = false;
    const std::string name = fmt::format("thumbnail_{}", entry.id);
    const ui::Response cell = ui::frame(style, [&] {
        // The thumbnail is scaled and uploaded only when this entry's texture is missing.
        const textures::Texture texture =
            textures::current().get(name, textures::ContentKey::of(entry.id, entry.image),
                                    [&] { return create_thumbnail(entry.image, kThumbnailSize); });

        const ImVec2 square(kThumbnailSize, kThumbnailSize);
        const ImVec2 min = ImGui::GetCursorScreenPos();
        const ImVec2 max(min.x + square.x, min.y + square.y);
        clicked = ImGui::InvisibleButton(name.c_str(), square);
        ui::probe::record_item(name, true);
        const bool hovered = ImGui::IsItemHovered();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (hovered) {
            // The tint is drawn before the thumbnail, which is stretched over the whole square, so
            // it shows only through the thumbnail's transparent pixels.
            dl->AddRectFilled(min, max, palette[7].with_alpha(30).u32(), 6.0f);
        }
        if (texture.id != nullptr) {
            dl->AddImage(texture.id, min, max);
        }

        ui::vgap(4);
        const std::string_view full = entry.metadata.file_name;
        const std::string_view shown = core::utf8::cut_prefix(full, kNameBytes);
        const ui::TextStyle text_style{10, theme::strong_text(dark)};
        const float w = ui::text_width(shown, text_style);
        // Centres the name under the square; a name wider than the square starts at the square's
        // left edge rather than at a negative offset.
        ImGui::SetCursorScreenPos(ImVec2(min.x + std::max(0.0f, (kThumbnailSize - w) * 0.5f),
                                         ImGui::GetCursorScreenPos().y));
        // A cut name needs no tooltip of its own: hovering it hovers the cell, whose tooltip at
        // the pointer names the whole file (a second one would open beneath it).
        ui::label(shown, text_style);
    });
    // The tooltip is placed at the pointer, so it is shown only while the pointer position is
    // known.
    if (cell.hovered && ImGui::IsMousePosValid()) {
        show_cell_tooltip(entry);
    }
    return clicked;
}

}  // namespace

std::optional<uint64_t> show_image_gallery(ImGuiContext* /*ctx*/,
                                           std::span<const image_gallery::ImageEntry> images,
                                           std::optional<uint64_t> selected,
                                           const theme::ThemePalette& palette, bool dark) {
    // With no entries only the centred placeholder is drawn, and the result is always empty.
    if (images.empty()) {
        const ui::TextStyle style{14, theme::muted_text(dark)};
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const float h = ui::line_height(style.size);
        const float w = ui::text_width("No images loaded", style);
        const ImVec2 pos = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(pos.x + std::max(0.0f, (avail.x - w) * 0.5f),
                                   pos.y + std::max(0.0f, (avail.y - h) * 0.5f)));
        ui::label("No images loaded", style);
        return std::nullopt;
    }

    std::optional<uint64_t> clicked;
    ImGui::PushID("image_gallery_grid");
    // The layout adds ItemSpacing.y on its own, so subtracting it leaves 12 points between rows,
    // the same as the gap set between columns.
    const float row_gap = 12.0f - ImGui::GetStyle().ItemSpacing.y;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const image_gallery::ImageEntry& entry = images[i];
        // Entries 0, 3, 6 and so on start a new row; the others join the previous cell on the same
        // line.
        if (i % 3 != 0) {
            ImGui::SameLine(0.0f, 12.0f);
        } else if (i > 0) {
            ui::vgap(row_gap);
        }
        // The index scope keeps widget ids apart even when two entries share an id, and with it
        // the same thumbnail name.
        ImGui::PushID(static_cast<int>(i));
        if (show_cell(entry, selected == entry.id, palette, dark)) {
            clicked = entry.id;
        }
        ImGui::PopID();
    }
    ImGui::PopID();
    return clicked;
}

}  // namespace kestrin_core::gui::widgets::image_gallery_widget
