// The content of the "Image Detail" window for one gallery entry: header with counter and
// buttons, side panel with the file's facts and viewing controls, and the picture or its
// metadata sheet. Keeps nothing between frames; the caller owns the viewer record and the flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/frame_input.hpp"
#include "gui/image_gallery.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/image_viewer.hpp"

namespace kestrin_core::gui::widgets::image_detail_modal {

// What the user asked for in this frame.
enum class ImageDetailAction : uint8_t { Close = 0, Next = 1, Previous = 2, None = 3 };

// Names of 41 bytes or more are cut to 37 in the side panel.
inline constexpr std::size_t kSideNameLimit = 40;
inline constexpr std::size_t kSideNameCut = 37;

// The side panel's file name: whole up to 40 bytes, else its first 37 bytes (on a character
// boundary).
std::string_view side_panel_name(std::string_view name);
// The metadata sheet's path text: whole up to 60 bytes, else "..." and the text without its
// first (length - 57) characters.
std::string shortened_path(std::string_view text);
// "{:.2}" of width / height in 32-bit floats ("inf" for height 0, "NaN" for 0 x 0).
std::string aspect_ratio_text(uint32_t width, uint32_t height);

// `position`: the entry's index among the n entries (the counter shows 1 without it). The wheel
// events and pointer of `input` drive the viewer's zoom.
ImageDetailAction show_image_detail_modal(const frame_input::FrameInput& input,
                                          const image_gallery::ImageEntry& entry,
                                          std::optional<std::size_t> position, std::size_t n,
                                          image_viewer::ImageViewer& viewer,
                                          const theme::ThemePalette& palette, bool dark,
                                          bool& show_image_metadata);

}  // namespace kestrin_core::gui::widgets::image_detail_modal
