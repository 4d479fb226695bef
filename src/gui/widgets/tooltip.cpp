#include "gui/widgets/tooltip.hpp"

namespace kestrin_core::gui::widgets::tooltip {

void with_tooltip(bool /*hovered*/, std::string_view /*text*/) {}

void tooltip(std::string_view /*text*/) {}

}  // namespace kestrin_core::gui::widgets::tooltip
