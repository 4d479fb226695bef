/*
 * Turns image files into RGBA pixels. load_image_file checks the path and fills the metadata from
 * the name, extension and size, then calls decode_image_file. That picks the codec from the
 * extension, reads the bytes under the size limit and hands them to decode_image, which checks the
 * channel count and dispatches to libspng for PNG or TurboJPEG for JPEG. Each decoder reads the
 * header first and rejects sizes outside DecodeLimits through check_size before it allocates pixel
 * memory. run_picture and file_size_human work on results already in memory.
 */
#include "gui/image_loader.hpp"

#include "core/file_io.hpp"
#include "core/utf8.hpp"

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

namespace kestrin_core::gui::image_loader {

namespace {

// The extension without its dot; empty when there is none or it is not valid text.
std::string extension_text(const std::filesystem::path& path) {
    // path::extension keeps only the part after the last dot, together with that dot, so
    // "a.tar.gz" gives "gz".
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') {
        ext.erase(0, 1);
    }
    if (!core::utf8::is_valid(ext)) {
        return {};
    }
    return ext;
}

bool has_extension(const std::filesystem::path& path) {
    return !path.extension().empty() && core::utf8::is_valid(path.extension().string());
}

std::string ascii_upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The RGB bytes of straight RGBA pixels: alpha dropped, 3 bytes per pixel.
std::vector<uint8_t> drop_alpha(std::span<const uint8_t> rgba) {
    const size_t n = rgba.size() / 4;
    std::vector<uint8_t> rgb(n * 3);
    for (size_t i = 0; i < n; ++i) {
        rgb[3 * i] = rgba[4 * i];
        rgb[3 * i + 1] = rgba[4 * i + 1];
        rgb[3 * i + 2] = rgba[4 * i + 2];
    }
    return rgb;
}

Result<void, std::string> check_size(uint64_t width, uint64_t height, const DecodeLimits& limits) {
    if (width == 0 || height == 0) {
        return err(fmt::format("image has no pixels ({}x{})", width, height));
    }
    if (width > limits.max_dimension || height > limits.max_dimension) {
        return err(fmt::format("image of {}x{} pixels is larger than {} pixels per side", width,
                               height, limits.max_dimension));
    }
    // Both sides are already at most max_dimension here, so this test only adds the total pixel
    // cap; a 10000x10000 image is checked as 100000000 pixels.
    if (width * height > limits.max_pixels) {
        return err(fmt::format("image of {}x{} pixels exceeds the limit of {} pixels", width,
                               height, limits.max_pixels));
    }
    return {};
}

struct SpngDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

Result<DecodedPixels, std::string> decode_png(std::span<const uint8_t> bytes, uint8_t channels,
                                              const DecodeLimits& limits) {
    std::unique_ptr<spng_ctx, SpngDeleter> ctx(spng_ctx_new(0));
    if (!ctx) {
        return err(std::string("PNG decoder could not be created"));
    }
    // Ancillary chunks are skipped by the decode but still buffered; cap them as well.
    spng_set_chunk_limits(ctx.get(), 8u << 20, 32u << 20);
    const uint32_t dim_limit = std::min<uint32_t>(limits.max_dimension, 0x7FFFFFFF);
    // spng enforces the per-side limit while it parses the header, and reports it as the width or
    // height error handled below.
    spng_set_image_limits(ctx.get(), dim_limit, dim_limit);
    int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    if (rc != 0) {
        return err(fmt::format("PNG: {}", spng_strerror(rc)));
    }
    spng_ihdr ihdr{};
    rc = spng_get_ihdr(ctx.get(), &ihdr);
    if (rc != 0) {
        if (rc == SPNG_EUSER_WIDTH || rc == SPNG_EUSER_HEIGHT) {
            return err(
                fmt::format("PNG image is larger than {} pixels per side", limits.max_dimension));
        }
        return err(fmt::format("PNG: {}", spng_strerror(rc)));
    }
    if (auto ok = check_size(ihdr.width, ihdr.height, limits); !ok) {
        return err(std::string(ok.error()));
    }
    size_t len = 0;
    rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &len);
    if (rc != 0) {
        return err(fmt::format("PNG: {}", spng_strerror(rc)));
    }
    // RGBA8 output must be exactly four bytes per pixel; a 640x480 image needs 1228800 bytes.
    const uint64_t expected = uint64_t{ihdr.width} * ihdr.height * 4;
    if (len != expected) {
        return err(fmt::format("PNG: unexpected decoded size {}", len));
    }
    std::vector<uint8_t> rgba(len);
    // SPNG_DECODE_TRNS turns a tRNS chunk into alpha, so palette and grey images with transparency
    // keep it in the RGBA buffer.
    rc = spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (rc != 0) {
        return err(fmt::format("PNG: {}", spng_strerror(rc)));
    }
    DecodedPixels out;
    out.width = ihdr.width;
    out.height = ihdr.height;
    out.channels = channels;
    // Three channels also decode through RGBA and are then copied out, so peak memory holds both
    // buffers.
    if (channels == 4) {
        out.pixels = std::move(rgba);
    } else {
        out.pixels = drop_alpha(rgba);
    }
    return out;
}

struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};

Result<DecodedPixels, std::string> decode_jpeg(std::span<const uint8_t> bytes, uint8_t channels,
                                               const DecodeLimits& limits) {
    // The TurboJPEG calls take the size as unsigned long, so a larger buffer is refused instead of
    // being truncated.
    if (bytes.size() > std::numeric_limits<unsigned long>::max()) {
        return err(std::string("JPEG: file too large"));
    }
    std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
    if (!handle) {
        return err(fmt::format("JPEG: {}", tjGetErrorStr2(nullptr)));
    }
    int width = 0;
    int height = 0;
    int subsamp = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                            &width, &height, &subsamp, &colorspace) != 0) {
        return err(fmt::format("JPEG: {}", tjGetErrorStr2(handle.get())));
    }
    // Checked before the casts below, which would turn a negative side into a huge unsigned value.
    if (width <= 0 || height <= 0) {
        return err(fmt::format("image has no pixels ({}x{})", width, height));
    }
    if (auto ok = check_size(static_cast<uint64_t>(width), static_cast<uint64_t>(height), limits);
        !ok) {
        return err(std::string(ok.error()));
    }
    DecodedPixels out;
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.channels = channels;
    // The buffer is sized for the chosen pixel format; the pitch of 0 below means rows packed at
    // width times the pixel size.
    out.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * channels);
    // Progressive files with thousands of scans are a known way to burn CPU; cap the scans.
    const int flags = TJFLAG_LIMITSCANS;
    const int rc = tjDecompress2(handle.get(), bytes.data(),
                                 static_cast<unsigned long>(bytes.size()), out.pixels.data(), width,
                                 0, height, channels == 4 ? TJPF_RGBA : TJPF_RGB, flags);
    // A warning (for example a few stray bytes) still yields a complete picture.
    if (rc != 0 && tjGetErrorCode(handle.get()) != TJERR_WARNING) {
        return err(fmt::format("JPEG: {}", tjGetErrorStr2(handle.get())));
    }
    return out;
}

Result<std::string, std::string> read_bytes(const std::filesystem::path& path,
                                            const DecodeLimits& limits) {
    std::error_code ec;
    // The size is checked before the file is opened, so an oversized file is refused without being
    // read.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return err(ec.message());
    }
    if (size > limits.max_file_bytes) {
        return err(fmt::format("file of {} bytes is larger than the limit of {} bytes", size,
                               limits.max_file_bytes));
    }
    // Read through the shared reader: a pipe or device swapped in meanwhile is refused without
    // blocking, and a file that grows past the limit is not read on.
    return core::file_io::read_file(path, limits.max_file_bytes);
}

}  // namespace

uint64_t default_max_pixels() {
    static const uint64_t value = [] {
        // The pixel cap is a sixteenth of physical memory, kept between 16 Mi and 256 Mi pixels.
        // For example, 8 GiB of memory gives 512 Mi, which is clamped to 256 Mi, and 1 GiB gives
        // 64 Mi. When sysconf cannot report the memory, 64 Mi is used. The static computes this
        // once per process.
        constexpr uint64_t kCap = 256ull << 20;
        constexpr uint64_t kFloor = 16ull << 20;
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || page_size <= 0) {
            return kFloor * 4;
        }
        const uint64_t bytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
        return std::clamp<uint64_t>(bytes / 16, kFloor, kCap);
    }();
    return value;
}

DecodedPixels run_picture(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                          uint8_t channels) {
    DecodedPixels out;
    // Nearest-neighbour sampling into at most kRunPictureSide per side, always 3 bytes per pixel.
    // Output pixel (x, y) reads source pixel (x*width/out.width, y*height/out.height), so a side
    // no longer than the cap is copied one to one.
    out.width = std::min(width, kRunPictureSide);
    out.height = std::min(height, kRunPictureSide);
    out.channels = 3;
    out.pixels.resize(std::size_t{out.width} * out.height * 3);
    uint8_t* dst = out.pixels.data();
    // A zero side gives a zero output side, so the loops never run and the divisions by out.width
    // and out.height are never reached.
    for (uint64_t y = 0; y < out.height; ++y) {
        const uint64_t row = y * height / out.height;
        for (uint64_t x = 0; x < out.width; ++x, dst += 3) {
            const uint64_t k = (row * width + x * width / out.width) * channels;
            // Samples that would run past the span stay zero from the resize. Only the first three
            // bytes of each source pixel are copied, so alpha is dropped.
            if (k + 2 < pixels.size()) {
                std::memcpy(dst, pixels.data() + k, 3);
            }
        }
    }
    return out;
}

std::string ImageMetadata::file_size_human() const {
    const uint64_t s = file_size;
    if (s == 0) {
        return "0 B";
    }
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
    // The exponent picks the unit by powers of 1024. For example, 1536 bytes gives about 1.06,
    // which floors to 1 and shows as "1.5 KB"; 1000 bytes gives just under 1 and stays "1000 B".
    const double e = std::floor(std::log(static_cast<double>(s)) / 6.931471805599453);
    if (e < 1.0) {
        return fmt::format("{} B", s);
    }
    // Units stop at GB, so larger files show as thousands of GB.
    const int k = static_cast<int>(std::min(e, 3.0));
    const double scaled = static_cast<double>(s) / std::pow(1024.0, k);
    return fmt::format("{:.1f} {}", scaled, kUnits[k]);
}

std::string format_text(const std::filesystem::path& path) {
    if (!has_extension(path)) {
        return "UNKNOWN";
    }
    return ascii_upper(extension_text(path));
}

std::string file_name_text(const std::filesystem::path& path) {
    auto name = path.filename();
    // A root path such as "/" has no relative part, so its name stays empty and it ends as
    // "unknown".
    if (name.empty() && path.has_parent_path() && path.has_relative_path()) {
        name = path.parent_path().filename();  // "dir/" names "dir"
    }
    const std::string text = name.string();
    if (text.empty() || text == "." || text == ".." || !core::utf8::is_valid(text)) {
        return "unknown";
    }
    return text;
}

Result<Codec, std::string> codec_for_path(const std::filesystem::path& path) {
    // Matching ignores ASCII case, so "PHOTO.JPG" and "x.Jpeg" both pick JPEG. The file's content
    // is not inspected, so a wrongly named file fails later, in the decoder for the other format.
    const std::string ext = ascii_lower(extension_text(path));
    if (ext == "png") {
        return Codec::Png;
    }
    if (ext == "jpg" || ext == "jpeg") {
        return Codec::Jpeg;
    }
    if (ext.empty()) {
        return err(std::string("the file has no extension that names an image format"));
    }
    // {:?} prints the extension quoted and escaped.
    return err(
        fmt::format("the image format {:?} is not supported (PNG and JPEG are)", ascii_upper(ext)));
}

Result<DecodedPixels, std::string> decode_image(std::span<const uint8_t> bytes, Codec codec,
                                                uint8_t channels, const DecodeLimits& limits) {
    if (channels != 3 && channels != 4) {
        return err(fmt::format("unsupported channel count {}", channels));
    }
    if (bytes.empty()) {
        return err(std::string("the file is empty"));
    }
    return codec == Codec::Png ? decode_png(bytes, channels, limits)
                               : decode_jpeg(bytes, channels, limits);
}

Result<DecodedPixels, std::string> decode_image_file(const std::filesystem::path& path,
                                                     uint8_t channels, const DecodeLimits& limits) {
    // The codec is chosen before reading, so a file with an unsupported extension is never opened.
    auto codec = codec_for_path(path);
    if (!codec) {
        return err(std::string(codec.error()));
    }
    auto bytes = read_bytes(path, limits);
    if (!bytes) {
        return err(std::string(bytes.error()));
    }
    // The string owns the bytes for the whole decode; the span only views them.
    const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(bytes->data()),
                                        bytes->size());
    return decode_image(view, codec.value(), channels, limits);
}

Result<LoadedImage, std::string> load_image_file(const std::filesystem::path& path,
                                                 const DecodeLimits& limits) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // When status fails it returns a status that does not exist, so an unreadable path is reported
    // as missing here.
    if (!std::filesystem::exists(status)) {
        return err(fmt::format("File does not exist: {}", path.string()));
    }
    uint64_t file_size = 0;
    // Only a regular file has its size read; other kinds keep 0 and are refused after the metadata
    // is filled.
    if (std::filesystem::is_regular_file(status)) {
        file_size = std::filesystem::file_size(path, ec);
        if (ec) {
            return err(fmt::format("Failed to read file metadata: {}", ec.message()));
        }
    }
    LoadedImage loaded;
    loaded.metadata.file_name = file_name_text(path);
    loaded.metadata.format = format_text(path);
    loaded.metadata.path = path;
    loaded.metadata.file_size = file_size;

    if (!std::filesystem::is_regular_file(status)) {
        return err(std::string("Failed to load image: the path is not a regular file"));
    }
    // Always decoded to RGBA, four bytes per pixel.
    auto decoded = decode_image_file(path, 4, limits);
    if (!decoded) {
        return err(fmt::format("Failed to load image: {}", decoded.error()));
    }
    loaded.image.width = decoded->width;
    loaded.image.height = decoded->height;
    loaded.image.pixels = std::move(decoded->pixels);
    loaded.metadata.width = loaded.image.width;
    loaded.metadata.height = loaded.image.height;
    return loaded;
}

}  // namespace kestrin_core::gui::image_loader
