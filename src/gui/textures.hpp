#pragma once

namespace kestrin_core::gui::textures {}  // namespace kestrin_core::gui::textures
