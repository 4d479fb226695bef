// The Gallery tab's thumbnail grid over the loaded images, and the thumbnail scaler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <imgui.h>

#include "gui/image_gallery.hpp"
#include "gui/image_loader.hpp"
#include "gui/theme.hpp"

namespace kestrin_core::gui::widgets::image_gallery_widget {

// Edge length of a thumbnail square, points (and the scaler's max_size, pixels).
inline constexpr float kThumbnailSize = 120.0f;
// File names longer than this many bytes are cut under their thumbnail (on a character start).
inline constexpr std::size_t kNameBytes = 20;

// Nearest-neighbour copy whose longer side is max_size pixels (enlarging small images). A source
// with no width or height gives a thumbnail with no pixels.
image_loader::RgbaImage create_thumbnail(const image_loader::RgbaImage& image, float max_size);

// The empty state or the 3-column grid; the id of the thumbnail clicked in this frame (also when
// it is the selected one). Thumbnail textures are named "thumbnail_{id}" and made once per entry
// (see gui/textures); the click squares are recorded for the item probe under the same names.
std::optional<uint64_t> show_image_gallery(ImGuiContext* ctx,
                                           std::span<const image_gallery::ImageEntry> images,
                                           std::optional<uint64_t> selected,
                                           const theme::ThemePalette& palette, bool dark);

}  // namespace kestrin_core::gui::widgets::image_gallery_widget
