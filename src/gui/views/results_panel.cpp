#include "gui/views/results_panel.hpp"

#include "gui/app.hpp"

namespace kestrin_core::gui::views::results_panel {

void show_results_panel(const app::App& /*app*/, const theme::ThemePalette& /*palette*/) {}

}  // namespace kestrin_core::gui::views::results_panel
