#pragma once

namespace kestrin_core::gui::setup_steps {}  // namespace kestrin_core::gui::setup_steps
