// Image files from the user's disk: decoding PNG (libspng) and JPEG (TurboJPEG) into 8-bit
// pixels, the file's description and its human-readable size. Files come from anywhere, so
// every failure is a value and the decoded size is bounded before any pixel buffer exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kestrin_core::gui::image_loader {

// Straight (unmultiplied) 8-bit RGBA, row by row from the top-left, 4 bytes per pixel.
struct RgbaImage {
    uint32_t width = 0;   // px
    uint32_t height = 0;  // px
    std::vector<uint8_t> pixels;
    bool operator==(const RgbaImage&) const = default;
};

struct ImageMetadata {
    std::string file_name;  // last path component, "unknown" when there is none
    std::filesystem::path path;
    uint32_t width = 0;      // px
    uint32_t height = 0;     // px
    std::string format;      // extension in upper case, "UNKNOWN" when there is none
    uint64_t file_size = 0;  // bytes, from the file system

    // "0 B", "1023 B", "1.0 KB", "1.5 KB", ...; a terabyte or more stays in GB.
    std::string file_size_human() const;
};

struct LoadedImage {
    RgbaImage image;
    ImageMetadata metadata;
};

enum class Codec { Png, Jpeg };

// The default pixel bound: a sixteenth of the physical memory in pixels (a decode holds the
// picture and the decoder's own buffers, and the program keeps a few copies), at most 256
// megapixels and at least 16.
uint64_t default_max_pixels();

// Bounds that keep a hostile file from exhausting memory; checked before any pixel buffer is
// allocated.
struct DecodeLimits {
    uint32_t max_dimension = 65535;              // px, per side (the JPEG format's own bound)
    uint64_t max_pixels = default_max_pixels();  // width * height
    uint64_t max_file_bytes = 512ull << 20;      // bytes read from disk
};

// Decoded pixels with 3 (RGB) or 4 (RGBA) interleaved 8-bit channels.
struct DecodedPixels {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 4;
    std::vector<uint8_t> pixels;
};

// The decoder the path's extension selects ("png"; "jpg" or "jpeg"), compared in lower case.
// Error: the decoder's text for any other extension.
Result<Codec, std::string> codec_for_path(const std::filesystem::path& path);

// Decodes an in-memory PNG or JPEG into `channels` (3 or 4) 8-bit channels; alpha is dropped
// for 3 channels. Error: the decoder's text (without the "Failed to load image: " prefix).
Result<DecodedPixels, std::string> decode_image(std::span<const uint8_t> bytes, Codec codec,
                                                uint8_t channels, const DecodeLimits& limits = {});

// Loads an image file into an RGBA picture and its metadata. Errors: "File does not exist: {}",
// "Failed to read file metadata: {}", "Failed to load image: {}".
Result<LoadedImage, std::string> load_image_file(const std::filesystem::path& path,
                                                 const DecodeLimits& limits = {});

// Reads and decodes an image file to 8-bit RGB (3 channels), choosing the decoder by extension.
Result<DecodedPixels, std::string> decode_image_file(const std::filesystem::path& path,
                                                     uint8_t channels,
                                                     const DecodeLimits& limits = {});


// The extension as upper-case text ("UNKNOWN" when absent) and the file name ("unknown").
std::string format_text(const std::filesystem::path& path);
std::string file_name_text(const std::filesystem::path& path);

}  // namespace kestrin_core::gui::image_loader
