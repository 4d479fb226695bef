#include "gui/widgets/image_gallery_widget.hpp"

namespace kestrin_core::gui::widgets::image_gallery_widget {

image_loader::RgbaImage create_thumbnail(const image_loader::RgbaImage& /*image*/,
                                         float /*max_size*/) {
    return {};
}

std::optional<uint64_t> show_image_gallery(ImGuiContext* /*ctx*/,
                                           std::span<const image_gallery::ImageEntry> /*images*/,
                                           std::optional<uint64_t> /*selected*/,
                                           const theme::ThemePalette& /*palette*/, bool /*dark*/) {
    return std::nullopt;
}

}  // namespace kestrin_core::gui::widgets::image_gallery_widget
