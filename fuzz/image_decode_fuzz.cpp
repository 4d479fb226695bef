// Feeds arbitrary bytes to the PNG and JPEG decoders. The first byte picks the decoder and the
// channel count so one corpus exercises both paths; the limits are lowered to keep the
// fuzzer's memory bounded while still reaching the size checks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gui/image_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrin_core::gui::image_loader;
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0];
    const Codec codec = (selector & 1) != 0 ? Codec::Jpeg : Codec::Png;
    const uint8_t channels = (selector & 2) != 0 ? 3 : 4;
    DecodeLimits limits;
    limits.max_dimension = 4096;
    limits.max_pixels = 2u << 20;
    auto r = decode_image(std::span<const uint8_t>(data + 1, size - 1), codec, channels, limits);
    if (r.ok()) {
        const auto& px = r.value();
        // The buffer must hold exactly width * height * channels bytes.
        if (px.pixels.size() != size_t{px.width} * px.height * px.channels) {
            __builtin_trap();
        }
        volatile uint8_t sink = px.pixels.empty() ? 0 : px.pixels.back();
        (void)sink;
    }
    return 0;
}
