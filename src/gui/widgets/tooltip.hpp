// Text tooltips placed next to the pointer, 300 points wide at most (longer text wraps).
#pragma once

#include <string_view>

namespace kestrin_core::gui::widgets::tooltip {

// Shows the tooltip while `hovered` (the response of the item it explains) and the pointer
// position is known.
void with_tooltip(bool hovered, std::string_view text);

// The same tooltip for the rest of the current row: shown while the pointer is over the space
// still available before wrapping (from the cursor to the region's right edge, one line high).
void tooltip(std::string_view text);

}  // namespace kestrin_core::gui::widgets::tooltip
