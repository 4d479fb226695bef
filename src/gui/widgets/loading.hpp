// The loading spinner: an arc of eight dots making two turns per second.
#pragma once

#include <imgui.h>

#include "gui/theme.hpp"

namespace kestrin_core::gui::widgets::loading {

// Paints only (reserves no space), centred on the space still available in the current layout
// before wrapping; `size` is the spinner's diameter in points.
void show_loading_spinner(const theme::ThemePalette& palette, float size);
// The same spinner around an explicit centre (screen coordinates).
void paint_loading_spinner(const theme::ThemePalette& palette, ImVec2 centre, float size);

}  // namespace kestrin_core::gui::widgets::loading
