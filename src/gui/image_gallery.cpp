/*
 * Keeps images in insertion order with increasing ids. The selection is held by id, so
 * selected_index searches for it, and the selection moves act only while that id is still present.
 */
#include "gui/image_gallery.hpp"

#include <utility>

namespace kestrin_core::gui::image_gallery {

uint64_t ImageGallery::add(image_loader::RgbaImage image, image_loader::ImageMetadata metadata) {
    const uint64_t id = next_id;
    next_id += 1;
    images.push_back(ImageEntry{std::move(image), std::move(metadata), id});
    selected = id;
    return id;
}

const ImageEntry* ImageGallery::find(uint64_t id) const {
    for (const auto& e : images) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

std::optional<size_t> ImageGallery::selected_index() const {
    if (!selected) {
        return std::nullopt;
    }
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].id == *selected) {
            return i;
        }
    }
    return std::nullopt;
}

const ImageEntry* ImageGallery::selected_entry() const {
    const auto i = selected_index();
    return i ? &images[*i] : nullptr;
}

void ImageGallery::select_next() {
    const auto i = selected_index();
    if (!i) {
        return;
    }
    // Wrap-around: with three images, index 2 moves to 0. The modulo cannot divide by zero,
    // because a found index means the list is not empty.
    selected = images[(*i + 1) % images.size()].id;
}

void ImageGallery::select_previous() {
    const auto i = selected_index();
    if (!i) {
        return;
    }
    selected = images[*i == 0 ? images.size() - 1 : *i - 1].id;
}

}  // namespace kestrin_core::gui::image_gallery
