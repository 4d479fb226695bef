#include "gui/widgets/image_viewer.hpp"

#include <algorithm>
#include <cmath>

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
    zoom = clamp_zoom(std::round(value * 100.0f) / 100.0f);
}

bool ImageViewer::one_to_one_active() const {
    return !fit && std::fabs(zoom - 1.0f) < 0.01f;
}

void ImageViewer::apply_pinch(float factor) {
    if (!(factor > 0.0f) || factor == 1.0f) {
        return;
    }
    fit = false;
    const float next = clamp_zoom(zoom * factor);
    const float ratio = next / zoom;
    pan = {pan.x * ratio, pan.y * ratio};
    zoom = next;
}

void ImageViewer::apply_wheel(float delta_y, std::optional<Vec2> pointer, Vec2 canvas_center) {
    fit = false;
    const float factor = delta_y > 0.0f ? 1.1f : 0.9f;
    const float next = clamp_zoom(zoom * factor);
    if (pointer) {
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
        return std::min(canvas_size.x / image_w, canvas_size.y / image_h);
    }
    return zoom;
}

Vec2 ImageViewer::drawn_size(float image_w, float image_h, Vec2 canvas_size) const {
    const float s = scale_for(image_w, image_h, canvas_size);
    return {std::max(image_w * s, 50.0f), std::max(image_h * s, 50.0f)};
}

}  // namespace kestrin_core::gui::widgets::image_viewer
