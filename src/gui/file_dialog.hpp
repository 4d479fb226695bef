#pragma once

namespace kestrin_core::gui::file_dialog {}  // namespace kestrin_core::gui::file_dialog
