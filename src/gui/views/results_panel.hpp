// The Results tab: confidence rating, estimated position and the per-module score table of the
// last localization. Reads only.
#pragma once

#include "gui/theme.hpp"

namespace kestrin_core::gui::app {
class App;
}

namespace kestrin_core::gui::views::results_panel {

void show_results_panel(const app::App& app, const theme::ThemePalette& palette);

}  // namespace kestrin_core::gui::views::results_panel
