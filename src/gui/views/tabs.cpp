#include "gui/views/tabs.hpp"

#include "gui/app.hpp"

namespace kestrin_core::gui::views::tabs {

void show_main_tabs(ImGuiContext* /*ctx*/, app::App& /*app*/,
                    const theme::ThemePalette& /*palette*/) {}

}  // namespace kestrin_core::gui::views::tabs
