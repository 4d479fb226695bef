// Small PNG and JPEG files made in memory for tests (libspng and TurboJPEG encoders).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kestrin_core::testing {

// A width x height RGBA picture whose pixel (x, y) is (x * 40, y * 40, 100, 255 - x).
std::vector<uint8_t> gradient_rgba(uint32_t width, uint32_t height);

// Samples as the file stores them (16-bit samples big-endian) for one colour type.
std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, uint8_t color_type,
                                uint8_t bit_depth, const std::vector<uint8_t>& samples);
std::vector<uint8_t> encode_png_rgba(uint32_t width, uint32_t height,
                                     const std::vector<uint8_t>& rgba);
std::vector<uint8_t> encode_jpeg_rgb(uint32_t width, uint32_t height,
                                     const std::vector<uint8_t>& rgb, int quality = 90);

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// A gradient PNG (RGBA) or JPEG (RGB) of the given size written to path.
void write_test_png(const std::filesystem::path& path, uint32_t width, uint32_t height);
void write_test_jpeg(const std::filesystem::path& path, uint32_t width, uint32_t height);

}  // namespace kestrin_core::testing
