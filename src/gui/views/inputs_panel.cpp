#include "gui/views/inputs_panel.hpp"

#include "gui/app.hpp"

namespace kestrin_core::gui::views::inputs_panel {

void show_inputs_panel(ImGuiContext* /*ctx*/, app::App& /*app*/,
                       const theme::ThemePalette& /*palette*/) {}

}  // namespace kestrin_core::gui::views::inputs_panel
