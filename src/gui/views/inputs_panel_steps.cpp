// Bodies of steps 1, 2 and 4 and of the advanced section (folded into inputs_panel.cpp later).
#include "gui/views/inputs_panel.hpp"

#include "gui/app.hpp"

namespace kestrin_core::gui::views::inputs_panel {

void show_image_step(ImGuiContext* /*ctx*/, app::App& /*app*/,
                     const theme::ThemePalette& /*palette*/) {}
void show_maps_directory_step(app::App& /*app*/, const theme::ThemePalette& /*palette*/) {}
void show_sensor_inputs_step(app::App& /*app*/, const theme::ThemePalette& /*palette*/) {}
void show_advanced_configuration(app::App& /*app*/, const theme::ThemePalette& /*palette*/) {}

}  // namespace kestrin_core::gui::views::inputs_panel
