/*
 * Decides how many frames the window shell draws before it sleeps. KeyTaps gathers key events
 * between frames and, in before_frame, rewrites the key table so a quick tap shows down for one
 * frame and up in the next. FramePacer::after_frame turns input, pending scroll requests, focus
 * changes and unreleased taps into a small budget of frames, and frame_due spends that budget one
 * frame at a time.
 */
#include "gui/frame_pacing.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

namespace kestrin_core::gui::frame_pacing {

namespace {

bool contains(const std::vector<int>& keys, int key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void add_once(std::vector<int>& keys, int key) {
    if (!contains(keys, key)) {
        keys.push_back(key);
    }
}

bool same(ImVec2 a, ImVec2 b) {
    return a.x == b.x && a.y == b.y;
}

}  // namespace

// A tap between two frames lands in both lists; add_once keeps each list free of repeats.
void KeyTaps::on_key(int key, bool down) {
    add_once(down ? pressed_ : released_, key);
}

void KeyTaps::before_frame(ImGuiIO& io) {
    constexpr int kKeys = IM_ARRAYSIZE(io.KeysDown);
    // 1. Taps shown down in the last frame go up, unless the key went down again since.
    for (int key : shown_down_) {
        if (!contains(pressed_, key)) {
            io.KeysDown[key] = false;
        }
    }
    shown_down_.clear();
    // 2. A key that went down and is up again shows down for this frame.
    for (int key : pressed_) {
        // Keys outside the table are skipped, and a key the table already holds down is not
        // counted as a tap.
        if (key >= 0 && key < kKeys && contains(released_, key) && !io.KeysDown[key]) {
            io.KeysDown[key] = true;
            shown_down_.push_back(key);
        }
    }
    pressed_.clear();
    released_.clear();
}

bool ScrollRequests::pending_after_frame(const ImGuiContext& ctx) {
    std::vector<Seen> seen;
    bool pending = false;
    for (const ImGuiWindow* w : ctx.Windows) {
        // Windows not drawn in this frame, or with no target on either axis, are neither pending
        // nor remembered in last_.
        if (!w->Active || (w->ScrollTarget.x == FLT_MAX && w->ScrollTarget.y == FLT_MAX)) {
            continue;
        }
        const Seen now{w->ID, w->ScrollTarget, w->Scroll};
        const auto before = std::find_if(last_.begin(), last_.end(),
                                         [&](const Seen& s) { return s.window == now.window; });
        // A repeated request is pending only while its target or the window's scroll differs from
        // the last frame, so a log pinned to its end stops being pending after one frame.
        if (before == last_.end() || !same(before->target, now.target) ||
            !same(before->scroll, now.scroll)) {
            pending = true;
        }
        seen.push_back(now);
    }
    last_ = std::move(seen);
    return pending;
}

bool focus_settling(const ImGuiContext& ctx) {
    // The toolkit reports text input from what the fields asked for in the frame before.
    const bool text_input_next = ctx.WantTextInputNextFrame > 0;
    return ctx.ActiveId != ctx.ActiveIdPreviousFrame || text_input_next != ctx.IO.WantTextInput;
}

void FramePacer::after_frame(const ImGuiContext& ctx, bool input_event, bool app_asks) {
    const bool scroll_pending = scrolls_.pending_after_frame(ctx);
    if (input_event) {
        // The budget takes the max rather than a sum: a frame started by input leaves exactly two
        // frames due, however many were left.
        ahead_ = std::max(ahead_, 2);
    }
    if (app_asks || scroll_pending || focus_settling(ctx) || taps.release_pending() ||
        ImGui::IsAnyMouseDown()) {
        ahead_ = std::max(ahead_, 1);
    }
}

bool FramePacer::frame_due() {
    if (ahead_ == 0) {
        return false;
    }
    --ahead_;
    return true;
}

}  // namespace kestrin_core::gui::frame_pacing
