// The Gallery tab's thumbnail grid over the loaded images, and the thumbnail scaler.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <imgui.h>

#include "gui/image_gallery.hpp"
#include "gui/image_loader.hpp"
#include "gui/theme.hpp"

namespace kestrin_core::gui::widgets::image_gallery_widget {

// Nearest-neighbour copy whose longer side is max_size pixels (enlarging small images).
image_loader::RgbaImage create_thumbnail(const image_loader::RgbaImage& image, float max_size);

// The empty state or the 3-column grid; the id of the thumbnail clicked in this frame.
std::optional<uint64_t> show_image_gallery(ImGuiContext* ctx,
                                           std::span<const image_gallery::ImageEntry> images,
                                           std::optional<uint64_t> selected,
                                           const theme::ThemePalette& palette, bool dark);

}  // namespace kestrin_core::gui::widgets::image_gallery_widget
