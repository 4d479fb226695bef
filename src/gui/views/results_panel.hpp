#pragma once

namespace kestrin_core::gui::views::results_panel {}  // namespace kestrin_core::gui::views::results_panel
