#pragma once

namespace kestrin_core::gui::widgets::prefetch_dashboard {}  // namespace kestrin_core::gui::widgets::prefetch_dashboard
