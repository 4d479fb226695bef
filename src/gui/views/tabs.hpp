#pragma once

namespace kestrin_core::gui::views::tabs {}  // namespace kestrin_core::gui::views::tabs
