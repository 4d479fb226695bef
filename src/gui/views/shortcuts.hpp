// The body of the "Keyboard Shortcuts" window: a help grid of the key combinations.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "gui/theme.hpp"

namespace kestrin_core::gui::views::shortcuts {

// (key combination, action), in the order shown.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kShortcuts = {{
    {"⌨️ Ctrl/Cmd + O", "Open image"},
    {"⌨️ Ctrl/Cmd + R", "Run localization"},
    {"⌨️ Ctrl/Cmd + L", "Load maps"},
    {"⌨️ Escape", "Close dialogs"},
    {"⌨️ Alt + ?", "Show this dialog"},
    {"⌨️ Ctrl/Cmd + Wheel", "Zoom image"},
}};

// Laid out top-down, left-aligned; "Close" clears show_shortcuts.
void show_shortcuts(const theme::ThemePalette& palette, bool& show_shortcuts);

}  // namespace kestrin_core::gui::views::shortcuts
