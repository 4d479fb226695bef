/*
 * Builds small test images in memory and writes them to disk. gradient_rgba produces a fixed RGBA
 * pattern. encode_png and encode_jpeg_rgb turn sample buffers into file bytes with libspng and
 * TurboJPEG, and write_bytes stores those bytes. write_test_png chains the gradient, PNG encoding
 * and writing. write_test_jpeg first drops every alpha byte, because the JPEG encoder is fed RGB.
 * An encoding failure is reported as std::runtime_error, carrying either the library's message or
 * a short fixed text.
 */
#include "gui/image_fixtures.hpp"

#include <spng.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kestrin_core::testing {

std::vector<uint8_t> gradient_rgba(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    // The product is computed in size_t, so large sizes do not overflow the 32-bit width before
    // the multiplication.
    out.reserve(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Each channel is cast to uint8_t and wraps modulo 256: x = 7 gives 280, which is
            // stored as 24. Alpha 255 - x reaches 0 at x = 255.
            out.push_back(static_cast<uint8_t>(x * 40));
            out.push_back(static_cast<uint8_t>(y * 40));
            out.push_back(100);
            out.push_back(static_cast<uint8_t>(255 - x));
        }
    }
    return out;
}

std::vector<uint8_t> encode_png_rgba(uint32_t width, uint32_t height,
                                     const std::vector<uint8_t>& rgba) {
    return encode_png(width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgba);
}

std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, uint8_t color_type,
                                uint8_t bit_depth, const std::vector<uint8_t>& samples) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) {
        throw std::runtime_error("spng encoder");
    }
    // The encoder collects its output in memory, and spng_get_png_buffer hands that buffer over
    // afterwards.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = bit_depth;
    ihdr.color_type = color_type;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_RAW takes the samples in the PNG's own layout, with 16-bit samples as big-endian
    // pairs. FINALIZE also writes the trailing chunks, so the buffer is a complete file.
    int rc =
        spng_encode_image(ctx, samples.data(), samples.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
    if (rc != 0) {
        spng_ctx_free(ctx);
        throw std::runtime_error(spng_strerror(rc));
    }
    size_t len = 0;
    int error = 0;
    // The returned buffer belongs to the caller, which is why freeing ctx first leaves it valid
    // and why it is released with std::free after the copy.
    void* buf = spng_get_png_buffer(ctx, &len, &error);
    spng_ctx_free(ctx);
    if (buf == nullptr) {
        throw std::runtime_error(spng_strerror(error));
    }
    std::vector<uint8_t> out(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
    std::free(buf);
    return out;
}

std::vector<uint8_t> encode_jpeg_rgb(uint32_t width, uint32_t height,
                                     const std::vector<uint8_t>& rgb, int quality) {
    tjhandle h = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means rows are tightly packed at width × 3 bytes. TJSAMP_444 keeps
    // full-resolution chroma, so colours stay close to the source.
    if (tjCompress2(h, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB,
                    &jpeg, &size, TJSAMP_444, quality, 0) != 0) {
        tjDestroy(h);
        throw std::runtime_error("jpeg encode");
    }
    // tjCompress2 allocated the output itself, so the bytes are copied out and the buffer is
    // released with tjFree.
    std::vector<uint8_t> out(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(h);
    return out;
}

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    // trunc replaces any earlier content, and binary mode stops newline translation from altering
    // the image bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void write_test_png(const std::filesystem::path& path, uint32_t width, uint32_t height) {
    write_bytes(path, encode_png_rgba(width, height, gradient_rgba(width, height)));
}

void write_test_jpeg(const std::filesystem::path& path, uint32_t width, uint32_t height) {
    const auto rgba = gradient_rgba(width, height);
    std::vector<uint8_t> rgb;
    // Stepping by 4 keeps R, G and B of each pixel and drops alpha, since the encoder expects
    // three channels.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    write_bytes(path, encode_jpeg_rgb(width, height, rgb));
}

}  // namespace kestrin_core::testing
