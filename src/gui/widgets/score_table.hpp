#pragma once

namespace kestrin_core::gui::widgets::score_table {}  // namespace kestrin_core::gui::widgets::score_table
