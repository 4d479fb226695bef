// The toast stack: pending notifications drawn as small dark boxes at (20, 20), oldest first, in
// front of the panels. Expiry belongs to the application state.
#pragma once

#include <span>
#include <string_view>

namespace kestrin_core::gui::widgets::toast {

// Draws nothing when there are no messages.
void show_toast_stack(std::span<const std::string_view> messages, bool dark);

}  // namespace kestrin_core::gui::widgets::toast
