// The body of the "About" window: name, version, build date, description and features.
#pragma once

#include "gui/theme.hpp"

namespace kestrin_core::gui::views::about {

// Laid out top-down and centred; "Close" clears show_about.
void show_about(const theme::ThemePalette& palette, bool dark, bool& show_about);

}  // namespace kestrin_core::gui::views::about
