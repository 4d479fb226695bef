// The images loaded while the program runs, in insertion order, and the selected one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "gui/image_loader.hpp"

namespace kestrin_core::gui::image_gallery {

struct ImageEntry {
    image_loader::RgbaImage image;
    image_loader::ImageMetadata metadata;
    uint64_t id = 0;  // unique, increasing, never reused
};

struct ImageGallery {
    std::optional<uint64_t> selected;
    std::vector<ImageEntry> images;  // never removed or reordered
    uint64_t next_id = 1;

    // Appends the image with the next id and selects it; returns the id.
    uint64_t add(image_loader::RgbaImage image, image_loader::ImageMetadata metadata);

    // The entry with `id`, or null.
    const ImageEntry* find(uint64_t id) const;
    // Position of the selected entry among the entries; none when nothing valid is selected.
    std::optional<size_t> selected_index() const;
    const ImageEntry* selected_entry() const;
    // Selection moves with wrap-around; nothing happens without a valid selection.
    void select_next();
    void select_previous();
};

}  // namespace kestrin_core::gui::image_gallery
