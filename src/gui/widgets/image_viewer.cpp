/*
 * Implements the zoom, pan and fit record of an image canvas and draws its toolbar and canvas.
 * Toolbar buttons and the slider call the record's setters directly. canvas_body uploads the
 * picture and places it with image_rect using the state at the frame's start, then feeds drag,
 * pinch and Ctrl/Cmd wheel input into the record, so these changes move the picture from the next
 * frame on. Scales are points per texture pixel, and zoom is kept within kMinZoom..kMaxZoom by
 * clamp_zoom or by explicit min/max.
 */
#include "gui/widgets/image_viewer.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/textures.hpp"
#include "gui/theme.hpp"
#include "gui/ui.hpp"
#include "gui/widgets/tooltip.hpp"

namespace kestrin_core::gui::widgets::image_viewer {

namespace {
float clamp_zoom(float z) {
    return std::clamp(z, kMinZoom, kMaxZoom);
}
}  // namespace

void ImageViewer::fit_to_canvas() {
    fit = true;
    pan = {};
}

void ImageViewer::one_to_one() {
    fit = false;
    zoom = 1.0f;
    pan = {};
}

void ImageViewer::zoom_out_step() {
    fit = false;
    zoom = std::max(zoom * 0.9f, kMinZoom);
}

void ImageViewer::zoom_in_step() {
    fit = false;
    zoom = std::min(zoom * 1.1f, kMaxZoom);
}

void ImageViewer::reset_pan() {
    pan = {};
}

void ImageViewer::set_zoom_from_slider(float value) {
    fit = false;
    // Rounding to hundredths happens before clamping: 2.456 becomes 2.46, while 0.04 stays 0.04
    // and is then raised to 0.1.
    zoom = clamp_zoom(std::round(value * 100.0f) / 100.0f);
}

bool ImageViewer::one_to_one_active() const {
    // The tolerance lets a zoom a hair away from 1 still count as 1:1 while fit is off.
    return !fit && std::fabs(zoom - 1.0f) < 0.01f;
}

void ImageViewer::apply_pinch(float factor) {
    // !(factor > 0) also rejects not-a-number; a factor of exactly 1 does nothing and so leaves
    // fit as it is.
    if (!(factor > 0.0f) || factor == 1.0f) {
        return;
    }
    fit = false;
    const float next = clamp_zoom(zoom * factor);
    // Pan is scaled by the change actually applied after clamping, so the image point under the
    // canvas centre keeps its place. Zoom 1, pan (10, 0) and factor 2 give zoom 2 and pan (20, 0);
    // at zoom 8 the ratio is 1 and pan stays.
    const float ratio = next / zoom;
    pan = {pan.x * ratio, pan.y * ratio};
    zoom = next;
}

void ImageViewer::apply_wheel(float delta_y, std::optional<Vec2> pointer, Vec2 canvas_center) {
    fit = false;
    // A positive delta_y zooms in by 10%; any other value, zero included, zooms out by 10%.
    const float factor = delta_y > 0.0f ? 1.1f : 0.9f;
    const float next = clamp_zoom(zoom * factor);
    if (pointer) {
        // The image centre moves away from the pointer by k times the pointer's offset from it.
        // Going from zoom 1 to 1.1 gives k = 1 - 1/1.1 ≈ 0.091, so with the pointer 100 points
        // right of the image centre pan.x drops by about 9.1.
        const float k = 1.0f - zoom / next;
        const Vec2 image_center{canvas_center.x + pan.x, canvas_center.y + pan.y};
        pan = {pan.x - (pointer->x - image_center.x) * k,
               pan.y - (pointer->y - image_center.y) * k};
    }
    zoom = next;
}

void ImageViewer::apply_drag(Vec2 delta) {
    fit = false;
    pan = {pan.x + delta.x, pan.y + delta.y};
}

float ImageViewer::scale_for(float image_w, float image_h, Vec2 canvas_size) const {
    if (fit) {
        // Fit uses the tighter ratio so the whole image shows: 800 x 400 on a 400 x 400 canvas
        // gives min(0.5, 1.0) = 0.5.
        return std::min(canvas_size.x / image_w, canvas_size.y / image_h);
    }
    return zoom;
}

Vec2 ImageViewer::drawn_size(float image_w, float image_h, Vec2 canvas_size) const {
    const float s = scale_for(image_w, image_h, canvas_size);
    // Each side is floored at 50 points on its own, so a 10 x 10 image at zoom 1 draws as 50 x 50
    // and a 400 x 10 one as 400 x 50, changing its proportions.
    return {std::max(image_w * s, 50.0f), std::max(image_h * s, 50.0f)};
}

void ImageViewer::apply_input(const frame_input::FrameInput& input, Vec2 canvas_center) {
    apply_pinch(input.pinch_zoom);
    std::optional<Vec2> pointer;
    if (input.pointer) {
        pointer = Vec2{input.pointer->x, input.pointer->y};
    }
    for (const frame_input::WheelEvent& e : input.wheel_events) {
        if (e.modifiers.ctrl || e.modifiers.command) {
            apply_wheel(e.delta_y, pointer, canvas_center);
        }
    }
}

Rect ImageViewer::image_rect(float image_w, float image_h, const Rect& canvas) const {
    const Vec2 size = drawn_size(image_w, image_h, {canvas.width(), canvas.height()});
    const Vec2 c = canvas.center();
    const Vec2 centre{c.x + pan.x, c.y + pan.y};
    return Rect{{centre.x - size.x * 0.5f, centre.y - size.y * 0.5f},
                {centre.x + size.x * 0.5f, centre.y + size.y * 0.5f}};
}

// ---- drawing ----

namespace {

constexpr theme::Rgba kTransparent{0, 0, 0, 0};

// A vertical line in the middle of `spacing` points, as tall as the row.
void vertical_separator(float spacing, float height) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(spacing, height));
    // Flooring and adding half a point puts the 1-point line on a pixel centre, so it covers one
    // pixel column instead of being spread over two.
    const float x = std::floor(p.x + spacing * 0.5f) + 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, p.y), ImVec2(x, p.y + height),
                                        ImGui::GetColorU32(ImGuiCol_Separator), 1.0f);
}

void toolbar(ImageViewer& viewer, const theme::ThemePalette& palette, bool dark) {
    // Vertical spacing 0 keeps the toolbar to a single 32-point row; the horizontal 8 is the gap
    // each plain SameLine() below uses.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
    if (mode_button("Fit", 12, {50, 32}, 1.5f, viewer.fit, palette)) {
        viewer.fit_to_canvas();
    }
    ImGui::SameLine();
    if (mode_button("1:1", 12, {50, 32}, 1.5f, viewer.one_to_one_active(), palette)) {
        viewer.one_to_one();
    }
    ImGui::SameLine(0.0f, 16.0f);
    vertical_separator(6.0f, 32.0f);
    ImGui::SameLine(0.0f, 16.0f);
    if (styled_button("−", 16, {32, 32}, 6.0f, 0.0f, std::nullopt, std::nullopt)) {
        viewer.zoom_out_step();
    }
    ImGui::SameLine(0.0f, 8.0f);
    {
        // The slider sits in the middle of the 32-point row.
        const float y = ImGui::GetCursorPosY();
        ImGui::SetCursorPosY(y + std::max(0.0f, (32.0f - ImGui::GetFrameHeight()) * 0.5f));
        zoom_slider(viewer, palette, dark);
    }
    ImGui::SameLine();
    if (styled_button("+", 16, {32, 32}, 6.0f, 0.0f, std::nullopt, std::nullopt)) {
        viewer.zoom_in_step();
    }
    ui::right_aligned(
        "##viewer_toolbar_right",
        [&] {
            ImGui::Dummy(ImVec2(16.0f - 8.0f, 32.0f));
            ImGui::SameLine();
            if (styled_button("Reset Pan", 11, {80, 32}, 6.0f, 1.0f, palette[6], std::nullopt)) {
                viewer.reset_pan();
            }
        },
        32.0f);
    ImGui::PopStyleVar();
}

void canvas_body(ImageViewer& viewer, const frame_input::FrameInput& input, uint64_t content_id,
                 const image_loader::RgbaImage& image, bool dark, float bottom_margin) {
    // 1. The picture, uploaded only when it differs from the last one shown here.
    const textures::Texture texture =
        textures::current().get(kTextureName, textures::ContentKey::of(content_id, image), image);

    // 2. The available rectangle and its centre.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The bottom margin comes off the height so the picture area ends where the frame's bottom
    // margin starts; negative sizes become 0.
    const Rect area{
        {origin.x, origin.y},
        {origin.x + std::max(avail.x, 0.0f), origin.y + std::max(avail.y - bottom_margin, 0.0f)}};
    const Vec2 centre = area.center();

    if (texture.id != nullptr) {
        // 3-5. With the state at the start of the frame.
        const Rect r = viewer.image_rect(static_cast<float>(texture.width),
                                         static_cast<float>(texture.height), area);

        // 6. Dragging the visible part of the picture moves it.
        const Rect hit{{std::max(r.min.x, area.min.x), std::max(r.min.y, area.min.y)},
                       {std::min(r.max.x, area.max.x), std::min(r.max.y, area.max.y)}};
        // The drag target is the part of the picture inside the area. A picture wholly off the
        // canvas, or a sliver under a point wide, gets no button and cannot be dragged until Reset
        // Pan.
        if (hit.width() >= 1.0f && hit.height() >= 1.0f) {
            ImGui::SetCursorScreenPos(ImVec2(hit.min.x, hit.min.y));
            ImGui::InvisibleButton("##image_canvas", ImVec2(hit.width(), hit.height()));
            ui::probe::record_item("##image_canvas", false);
            // IsItemActive holds from press to release, so on each frame of a drag that frame's
            // pointer movement is added to pan.
            if (ImGui::IsItemActive()) {
                const ImVec2 d = ImGui::GetIO().MouseDelta;
                if (d.x != 0.0f || d.y != 0.0f) {
                    viewer.apply_drag({d.x, d.y});
                }
            }
        }

        // 7. Wheel and pinch zoom.
        viewer.apply_input(input, centre);

        // 8. Clipped to the window's content, so a large picture may cover the margins.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        ImDrawList* dl = window->DrawList;
        dl->PushClipRect(window->InnerClipRect.Min, window->InnerClipRect.Max, false);
        dl->AddImage(texture.id, ImVec2(r.min.x, r.min.y), ImVec2(r.max.x, r.max.y));
        dl->PopClipRect();
    } else {
        // Without a texture, wheel and pinch still change the record, so the zoom label below
        // follows them.
        viewer.apply_input(input, centre);
    }

    // 9. The zoom percentage while not fitting, with the changed state.
    if (!viewer.fit) {
        const std::string text = fmt::format("{:.0f}%", static_cast<double>(viewer.zoom) * 100.0);
        const ui::TextStyle style{
            11, dark ? theme::rgba(255, 255, 255, 200) : theme::rgba(0, 0, 0, 180)};
        const float w = ui::text_width(text, style);
        const ImVec2 at(area.max.x - 60.0f - w, area.min.y + 8.0f);
        // A plate of the panel fill under the text: over a photo as dark or light as the text
        // itself it would not read.
        const float pad = 4.0f;
        ImGui::GetWindowDrawList()->AddRectFilled(
            ImVec2(at.x - pad, at.y - pad * 0.5f),
            ImVec2(at.x + w + pad, at.y + ui::line_height(style.size) + pad * 0.5f),
            zoom_plate_fill(dark).u32(), 4.0f);
        ImGui::SetCursorScreenPos(at);
        ui::label(text, style);
    }

    // The canvas takes the whole available rectangle.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(area.width(), area.height()));
}

}  // namespace

bool styled_button(std::string_view text, float text_size, Vec2 min_size, float rounding,
                   float stroke, std::optional<theme::Rgba> stroke_colour,
                   std::optional<theme::Rgba> fill) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, stroke);
    int colours = 0;
    if (stroke_colour) {
        ImGui::PushStyleColor(ImGuiCol_Border, stroke_colour->vec4());
        ++colours;
    }
    if (fill) {
        ImGui::PushStyleColor(ImGuiCol_Button, fill->vec4());
        ++colours;
    }
    const bool clicked = ui::button(text, {text_size}, ImVec2(min_size.x, min_size.y));
    ImGui::PopStyleColor(colours);
    ImGui::PopStyleVar(2);
    return clicked;
}

bool mode_button(std::string_view text, float text_size, Vec2 min_size, float stroke, bool active,
                 const theme::ThemePalette& palette) {
    return styled_button(text, text_size, min_size, 6.0f, stroke, active ? palette[8] : palette[6],
                         active ? palette[7] : kTransparent);
}

theme::Rgba zoom_plate_fill(bool dark) {
    return theme::style::panel_fill(theme::ThemePalette::for_mode(dark));
}

theme::Rgba zoom_track_fill(const theme::ThemePalette& palette, bool dark) {
    return dark ? palette[4] : palette[6];
}

void zoom_slider(ImageViewer& viewer, const theme::ThemePalette& palette, bool dark) {
    // The slider edits a copy; the record changes only through set_zoom_from_slider, which also
    // rounds and clamps.
    float value = viewer.zoom;
    ImGui::SetNextItemWidth(100.0f);
    // One track colour throughout: the knob alone shows hover and dragging.
    const ImVec4 track = zoom_track_fill(palette, dark).vec4();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, track);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, track);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, track);
    const float lo = kMinZoom;
    const float hi = kMaxZoom;
    // With an empty format the slider shows no number. NoRoundToFormat keeps that empty format
    // from rounding the value, and AlwaysClamp holds typed values within 0.1..8.0.
    const bool changed =
        ui::slider_number("##zoom_slider", ImGuiDataType_Float, &value, &lo, &hi, "",
                          ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat);
    ImGui::PopStyleColor(3);
    ui::probe::record_item("##zoom_slider", false);
    const bool active = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    if (changed) {
        viewer.set_zoom_from_slider(value);
    } else if (active) {
        viewer.fit = false;
    }
    tooltip::with_tooltip(hovered,
                          fmt::format("Zoom: {:.0f}%", static_cast<double>(viewer.zoom) * 100.0));
}

void ImageViewer::show_with_toolbar(const frame_input::FrameInput& input, uint64_t content_id,
                                    const image_loader::RgbaImage& image,
                                    const theme::ThemePalette& palette, bool dark,
                                    bool show_toolbar) {
    if (show_toolbar) {
        toolbar(*this, palette, dark);
        ui::vgap(12);
    }
    // The same margin is passed as the canvas's bottom margin: 16 points with the toolbar, 8
    // without it.
    const float margin = show_toolbar ? 16.0f : 8.0f;
    const ui::FrameStyle style =
        ui::FrameStyle()
            .with_margin(margin)
            .with_rounding(10)
            .with_fill(dark ? theme::rgb(20, 25, 35) : theme::rgb(248, 250, 252))
            .with_border(1, palette[6])
            .with_shadow(10, theme::rgba(0, 0, 0, dark ? 120 : 20))
            .with_full_width();
    ui::frame(style, [&] { canvas_body(*this, input, content_id, image, dark, margin); });
}

}  // namespace kestrin_core::gui::widgets::image_viewer
