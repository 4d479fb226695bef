// Zoom, pan and fit state of an image canvas, kept by the caller from frame to frame, the
// arithmetic of its controls and its drawing (toolbar and canvas). The header holds no toolkit
// types, so the application state can hold the record without the toolkit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/frame_input.hpp"
#include "gui/image_loader.hpp"

namespace kestrin_core::gui::theme {
struct ThemePalette;
struct Rgba;
}  // namespace kestrin_core::gui::theme

namespace kestrin_core::gui::widgets::image_viewer {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

inline constexpr float kMinZoom = 0.1f;
inline constexpr float kMaxZoom = 8.0f;

// An axis-aligned rectangle in points.
struct Rect {
    Vec2 min;
    Vec2 max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    bool operator==(const Rect&) const = default;
};

// The texture name of the canvas picture.
inline constexpr std::string_view kTextureName = "detail_image_viewer";

struct ImageViewer {
    float zoom = 1.0f;  // points per texture pixel when fit is off; 0.1..8.0
    Vec2 pan;           // points, image centre relative to the canvas centre
    bool fit = true;

    // Toolbar buttons.
    void fit_to_canvas();  // "Fit": fit on, pan (0, 0)
    void one_to_one();     // "1:1": fit off, zoom 1, pan (0, 0)
    void zoom_out_step();  // "−": fit off, zoom * 0.9 (at least 0.1)
    void zoom_in_step();   // "+": fit off, zoom * 1.1 (at most 8.0)
    void reset_pan();      // "Reset Pan"
    // The slider's value, clamped and rounded to two decimals; fit off.
    void set_zoom_from_slider(float value);
    bool one_to_one_active() const;  // fit off and |zoom - 1| < 0.01

    // A pinch factor f (ignored unless f > 0 and f != 1): keeps the canvas-centre image point.
    void apply_pinch(float factor);
    // One Ctrl/Cmd wheel event: zooms about the pointer when its position is known.
    void apply_wheel(float delta_y, std::optional<Vec2> pointer, Vec2 canvas_center);
    // A drag of the image by `delta` points.
    void apply_drag(Vec2 delta);

    // The pinch of this frame, then every wheel event with Control or Command held, in order,
    // about the frame's pointer (when known); `canvas_center` in the pointer's coordinates.
    void apply_input(const frame_input::FrameInput& input, Vec2 canvas_center);

    // Scale in points per pixel for an image of w x h pixels on a canvas of the given size.
    float scale_for(float image_w, float image_h, Vec2 canvas_size) const;
    // Drawn size, each side at least 50 points.
    Vec2 drawn_size(float image_w, float image_h, Vec2 canvas_size) const;
    // Where the picture goes on the available canvas rectangle: the drawn size centred on the
    // canvas centre moved by pan.
    Rect image_rect(float image_w, float image_h, const Rect& canvas) const;

    // Draws the optional toolbar and the canvas for `image` and changes the record in place.
    // `content_id` names the pixels (the gallery entry's id): the picture is uploaded again only
    // when it or the pixel buffer changes.
    void show_with_toolbar(const frame_input::FrameInput& input, uint64_t content_id,
                           const image_loader::RgbaImage& image, const theme::ThemePalette& palette,
                           bool dark, bool show_toolbar);
};

// Controls shared with the Image Detail side panel.
// A button with its own rounding, stroke and optional stroke colour and fill (points); the
// theme's colours otherwise. True when clicked in this frame.
bool styled_button(std::string_view text, float text_size, Vec2 min_size, float rounding,
                   float stroke, std::optional<theme::Rgba> stroke_colour,
                   std::optional<theme::Rgba> fill);
// A toggle-looking button: fill c7 and stroke c8 when active, else no fill and stroke c6.
bool mode_button(std::string_view text, float text_size, Vec2 min_size, float stroke, bool active,
                 const theme::ThemePalette& palette);
// The zoom slider (0.1 to 8.0, two decimals, no value text, "Zoom: {:.0}%" on hover); fit goes
// off while it is dragged or when it changes the zoom.
// The opaque plate under the zoom percentage on the canvas: the panel fill of the mode.
theme::Rgba zoom_plate_fill(bool dark);
// The slider's track: the pressed-widget fill (c4) in dark mode, the stroke colour (c6) in light
// mode, so that it shows on the side panel's and the window's fills (c2 itself would not).
theme::Rgba zoom_track_fill(const theme::ThemePalette& palette, bool dark);
void zoom_slider(ImageViewer& viewer, const theme::ThemePalette& palette, bool dark);

}  // namespace kestrin_core::gui::widgets::image_viewer
