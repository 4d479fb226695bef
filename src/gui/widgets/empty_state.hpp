#pragma once

namespace kestrin_core::gui::widgets::empty_state {}  // namespace kestrin_core::gui::widgets::empty_state
