// Zoom, pan and fit state of an image canvas, kept by the caller from frame to frame, and the
// arithmetic of its controls. The drawing lives beside it; this part holds no toolkit types.
#pragma once

#include <optional>

namespace kestrin_core::gui::widgets::image_viewer {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

inline constexpr float kMinZoom = 0.1f;
inline constexpr float kMaxZoom = 8.0f;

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

    // Scale in points per pixel for an image of w x h pixels on a canvas of the given size.
    float scale_for(float image_w, float image_h, Vec2 canvas_size) const;
    // Drawn size, each side at least 50 points.
    Vec2 drawn_size(float image_w, float image_h, Vec2 canvas_size) const;
};

}  // namespace kestrin_core::gui::widgets::image_viewer
