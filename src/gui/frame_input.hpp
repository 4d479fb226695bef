// The input of one frame that the shortcut and dropped-file handlers and the image viewer read.
// The window shell fills it each frame from the platform's events, so the handlers run without a
// window in tests.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace kestrin_core::gui::frame_input {

// The keys the handlers react to; everything else is Other.
enum class Key { R, Escape, Slash, Other };

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool command = false;  // the Command (super) key
    bool operator==(const Modifiers&) const = default;
};

struct KeyPress {
    Key key = Key::Other;
    Modifiers modifiers;  // held when the key went down
};

// A dropped item; the platform may deliver one without a file path.
struct DroppedFile {
    std::optional<std::filesystem::path> path;
};

// One turn of the mouse wheel (or a touchpad scroll step).
struct WheelEvent {
    float delta_y = 0.0f;  // lines; above 0 away from the user (scrolling up)
    Modifiers modifiers;   // held when the event arrived
};

// A position in the window, points from its top-left corner (the toolkit's coordinates).
struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

struct FrameInput {
    std::vector<KeyPress> keys_pressed;      // keys that went down in this frame, in order
    std::vector<DroppedFile> dropped_files;  // files dropped in this frame, in order
    std::vector<WheelEvent> wheel_events;    // in order
    std::optional<Point> pointer;            // none while the pointer is outside the window
    // Zoom factor of a multi-touch pinch in this frame (1: none). GLFW reports no pinch gesture
    // on X11, so the window shell never changes it there.
    float pinch_zoom = 1.0f;
    // Files dragged over the window now. GLFW reports drops but not hovering, so the window
    // shell leaves this false there.
    bool files_hovered = false;

    // Whether `key` went down in this frame with a modifier set that passes `want`.
    template <class Pred>
    bool pressed(Key key, Pred want) const {
        for (const auto& k : keys_pressed) {
            if (k.key == key && want(k.modifiers)) {
                return true;
            }
        }
        return false;
    }
    bool pressed(Key key) const {
        return pressed(key, [](const Modifiers&) { return true; });
    }
};

}  // namespace kestrin_core::gui::frame_input
