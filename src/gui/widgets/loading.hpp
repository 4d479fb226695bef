// The loading spinner: an arc of eight dots making two turns per second; and the running
// overlay: a dark veil over the rest of the current area with the spinner, a message, an
// optional progress bar and an optional Cancel.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "gui/theme.hpp"

namespace kestrin_core::gui::widgets::loading {

// Paints only (reserves no space), centred on the space still available in the current layout
// before wrapping; `size` is the spinner's diameter in points.
void show_loading_spinner(const theme::ThemePalette& palette, float size);
// The same spinner around an explicit centre (screen coordinates).
void paint_loading_spinner(const theme::ThemePalette& palette, ImVec2 centre, float size);

// The fields the overlay's Cancel resets.
struct OverlayState {
    bool& is_running;
    std::string& status_message;
    std::optional<float>& progress;
    bool& loading_overlay_flag;
};

// Veil, spinner (size 40), message; with a progress value p (0..1) a 300-point bar filled to
// clamp(p, 0, 1) and "{p × 100:.0}%"; with `cancel_allowed` a "Cancel" button that clears the
// running state and logs the cancellation.
void show_loading_overlay(std::string_view message, const theme::ThemePalette& palette, bool dark,
                          std::optional<float> progress, bool cancel_allowed,
                          const OverlayState& state);

}  // namespace kestrin_core::gui::widgets::loading
