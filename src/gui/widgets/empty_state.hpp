// The centred message shown where there is nothing to show yet: icon, title, message, hint.
#pragma once

#include <optional>
#include <string_view>

#include "gui/theme.hpp"

namespace kestrin_core::gui::widgets::empty_state {

void show_empty_state(std::string_view icon, std::string_view title, std::string_view message,
                      std::optional<std::string_view> hint, const theme::ThemePalette& palette,
                      bool dark);

}  // namespace kestrin_core::gui::widgets::empty_state
