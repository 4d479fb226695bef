#pragma once

namespace kestrin_core::gui::widgets::image_gallery_widget {}  // namespace kestrin_core::gui::widgets::image_gallery_widget
