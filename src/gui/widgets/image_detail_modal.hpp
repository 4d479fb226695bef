#pragma once

namespace kestrin_core::gui::widgets::image_detail_modal {}  // namespace kestrin_core::gui::widgets::image_detail_modal
