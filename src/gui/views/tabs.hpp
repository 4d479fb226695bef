// The central panel's content: the tab bar (Setup, Gallery, Results) and the selected tab's
// body; the Setup tab's status card with its checklist.
#pragma once

#include <imgui.h>

#include "gui/theme.hpp"

namespace kestrin_core::gui::app {
class App;
}

namespace kestrin_core::gui::views::tabs {

void show_main_tabs(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette);

}  // namespace kestrin_core::gui::views::tabs
