/*
 * Exercises the image loader through files written by the fixture encoders. It covers byte-size
 * texts, PNG and JPEG decoding to RGBA or RGB, format and file-name texts, and the rejection of
 * damaged, mislabelled or oversized input. Each file test writes into its own TempDir and calls
 * load_image_file, decode_image_file or decode_image. Errors from load_image_file are expected to
 * begin with "Failed to load image: ", except for a missing file. Size limits are applied to the
 * sizes in the header, so an oversized image fails with the same message whichever codec reads it.
 */
#include "gui/image_loader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "gui/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::image_loader {
namespace {

using testing::TempDir;

// One row of the size table: a byte count and the exact text file_size_human must give for it.
struct SizeCase {
    uint64_t bytes;
    const char* text;
};

class FileSizeHuman : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FileSizeHuman, FormatsWithOneDecimalAboveBytes) {
    ImageMetadata m;
    m.file_size = GetParam().bytes;
    EXPECT_EQ(m.file_size_human(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FileSizeHuman,
    ::testing::Values(SizeCase{0, "0 B"}, SizeCase{1, "1 B"}, SizeCase{1023, "1023 B"},
                      SizeCase{1024, "1.0 KB"}, SizeCase{1536, "1.5 KB"},
                      SizeCase{1024ull * 1024, "1.0 MB"},
                      SizeCase{3ull * 1024 * 1024 * 1024, "3.0 GB"},
                      SizeCase{5ull * 1024 * 1024 * 1024 * 1024, "5120.0 GB"}));

// PNG is lossless, so the decoded pixels must equal the gradient byte for byte. file_size must
// equal the encoded length written to disk.
TEST(ImageLoader, PngRoundTripsPixelsAndDescribesTheFile) {
    TempDir dir;
    const auto path = dir / "tiny.png";
    const auto rgba = testing::gradient_rgba(5, 3);
    const auto bytes = testing::encode_png_rgba(5, 3, rgba);
    testing::write_bytes(path, bytes);

    auto r = load_image_file(path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->image.width, 5u);
    EXPECT_EQ(r->image.height, 3u);
    EXPECT_EQ(r->image.pixels, rgba);
    EXPECT_EQ(r->metadata.file_name, "tiny.png");
    EXPECT_EQ(r->metadata.format, "PNG");
    EXPECT_EQ(r->metadata.path, path);
    EXPECT_EQ(r->metadata.width, 5u);
    EXPECT_EQ(r->metadata.height, 3u);
    EXPECT_EQ(r->metadata.file_size, bytes.size());
}

TEST(ImageLoader, JpegWithUpperCaseExtensionDecodesOpaque) {
    TempDir dir;
    const auto path = dir / "photo.JPG";
    testing::write_test_jpeg(path, 8, 6);
    auto r = load_image_file(path);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->image.width, 8u);
    EXPECT_EQ(r->image.height, 6u);
    // JPEG has no alpha, so the loader fills alpha with 255 in every RGBA pixel. The loop starts
    // at the first alpha byte and steps one pixel at a time.
    ASSERT_EQ(r->image.pixels.size(), 8u * 6u * 4u);
    for (size_t i = 3; i < r->image.pixels.size(); i += 4) {
        ASSERT_EQ(r->image.pixels[i], 255);
    }
    // The format text is the file's extension upper-cased, so photo.JPG gives "JPG".
    EXPECT_EQ(r->metadata.format, "JPG");
    // Blue is 100 everywhere in the source; JPEG keeps it close.
    EXPECT_NEAR(r->image.pixels[2], 100, 8);
}

TEST(ImageLoader, RgbDecodeDropsAlpha) {
    TempDir dir;
    const auto path = dir / "a.png";
    testing::write_test_png(path, 4, 2);
    // Asking for 3 channels drops alpha. The 4 × 2 image has 8 pixels, hence 24 bytes and 8
    // rounds, each comparing RGB with the first three of every four source bytes.
    auto r = decode_image_file(path, 3);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->channels, 3);
    const auto rgba = testing::gradient_rgba(4, 2);
    ASSERT_EQ(r->pixels.size(), 4u * 2u * 3u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(r->pixels[3 * i], rgba[4 * i]);
        EXPECT_EQ(r->pixels[3 * i + 1], rgba[4 * i + 1]);
        EXPECT_EQ(r->pixels[3 * i + 2], rgba[4 * i + 2]);
    }
}

TEST(ImageLoader, GreyAndSixteenBitPngsBecomeOpaqueRgba) {
    // 8-bit grey 0 and 200; 16-bit grey 0xFFFF and 0x0000; 16-bit RGB with full alpha implied.
    const auto grey8 = testing::encode_png(2, 1, 0, 8, {0, 200});
    // In the PNG standard, colour type 0 is grey and 2 is RGB. 16-bit samples are big-endian
    // pairs, so 0xFFFF maps to 255 and 0x0000 to 0.
    const auto grey16 = testing::encode_png(2, 1, 0, 16, {0xFF, 0xFF, 0x00, 0x00});
    const auto rgb16 = testing::encode_png(1, 1, 2, 16, {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00});
    auto a = decode_image(grey8, Codec::Png, 4);
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a->pixels, (std::vector<uint8_t>{0, 0, 0, 255, 200, 200, 200, 255}));
    auto b = decode_image(grey16, Codec::Png, 4);
    ASSERT_TRUE(b.ok()) << b.error();
    EXPECT_EQ(b->pixels, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
    // The blue sample 0x8000 lies halfway between two 8-bit values, so it may come out as 127 or
    // 128. The tolerance of 1 accepts either.
    auto c = decode_image(rgb16, Codec::Png, 3);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_EQ(c->pixels.size(), 3u);
    EXPECT_EQ(c->pixels[0], 255);
    EXPECT_EQ(c->pixels[1], 0);
    EXPECT_NEAR(c->pixels[2], 128, 1);
}

TEST(ImageLoader, MissingFileIsNamed) {
    TempDir dir;
    const auto path = dir / "nope.png";
    // A missing file gives a message naming the path, without the "Failed to load image: " prefix
    // that decode failures carry.
    auto r = load_image_file(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "File does not exist: " + path.string());
}

TEST(ImageLoader, FormatAndNameTexts) {
    // A name with no extension gives "UNKNOWN", and mixed case is upper-cased ("TiFf" becomes
    // "TIFF"). Raw high bytes in an extension or a name fall back to "UNKNOWN" or "unknown", and
    // "/" has no file name at all.
    EXPECT_EQ(format_text("dir/README"), "UNKNOWN");
    EXPECT_EQ(format_text("a/b.TiFf"), "TIFF");
    EXPECT_EQ(format_text(std::string("x.\xff\xfe")), "UNKNOWN");
    EXPECT_EQ(file_name_text("a/b.png"), "b.png");
    EXPECT_EQ(file_name_text("/"), "unknown");
    EXPECT_EQ(file_name_text(std::string("a/\xc3")), "unknown");
}

// A minimal, valid 2 x 1 BMP: the format is accepted by the dialogs but not decoded.
std::vector<uint8_t> tiny_bmp() {
    std::vector<uint8_t> b = {'B', 'M', 62, 0, 0, 0, 0, 0, 0,   0, 54, 0, 0,   0,  // file header
                              40,  0,   0,  0, 2, 0, 0, 0, 1,   0, 0,  0, 1,   0, 24, 0,
                              0,   0,   0,  0, 8, 0, 0, 0, 0,   0, 0,  0, 0,   0, 0,  0,
                              0,   0,   0,  0, 0, 0, 0, 0, 255, 0, 0,  0, 255, 0, 0,  0};
    return b;
}

// A file name to write under and the bytes to store in it. The name's extension picks which
// decoder the loader uses.
struct BadFile {
    const char* name;
    std::vector<uint8_t> bytes;
};

std::vector<BadFile> bad_files() {
    auto png = testing::encode_png_rgba(16, 16, testing::gradient_rgba(16, 16));
    auto jpeg_src = testing::gradient_rgba(16, 16);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < jpeg_src.size(); i += 4) {
        rgb.insert(rgb.end(), {jpeg_src[i], jpeg_src[i + 1], jpeg_src[i + 2]});
    }
    auto jpeg = testing::encode_jpeg_rgb(16, 16, rgb);

    // Keeping half the bytes cuts the PNG off partway through.
    auto truncated_png = png;
    truncated_png.resize(png.size() / 2);
    auto bad_crc = png;
    bad_crc[29] ^= 0xFF;  // inside the IHDR CRC
    // IHDR claiming 100000 x 100000 pixels (CRC fixed up is not needed: the size check or the
    // CRC check stops it, either way before any allocation of that size).
    auto huge_png = png;
    // Bytes 16–19 and 20–23 hold the IHDR width and height, both big-endian. They follow 8
    // signature bytes, a 4-byte length and the 4-byte chunk type.
    huge_png[16] = 0x00;
    huge_png[17] = 0x01;
    huge_png[18] = 0x86;
    huge_png[19] = 0xA0;
    huge_png[20] = 0x00;
    huge_png[21] = 0x01;
    huge_png[22] = 0x86;
    huge_png[23] = 0xA0;
    // Only the first 20 bytes of a valid JPEG, so the stream ends early.
    std::vector<uint8_t> jpeg_header_only(jpeg.begin(), jpeg.begin() + 20);
    std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    // The last three entries hold valid content under a mismatched or missing extension, and they
    // must still fail.
    return {
        {"image.bmp", tiny_bmp()},
        {"image.tiff", {'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"empty.png", {}},
        {"text.png", text},
        {"text.jpg", text},
        {"truncated.png", truncated_png},
        {"bad_crc.png", bad_crc},
        {"huge.png", huge_png},
        {"header_only.jpeg", jpeg_header_only},
        {"jpeg_named.png", jpeg},
        {"png_named.jpg", png},
        {"noextension", png},
    };
}

// The parameter indexes bad_files(). The Range below must equal the number of entries, 12;
// otherwise cases are skipped or the index runs past the end.
class CorruptImage : public ::testing::TestWithParam<size_t> {};

TEST_P(CorruptImage, FailsWithTheLoadPrefixAndNoCrash) {
    const auto cases = bad_files();
    const auto& c = cases[GetParam()];
    TempDir dir;
    const auto path = dir / c.name;
    testing::write_bytes(path, c.bytes);
    auto r = load_image_file(path);
    ASSERT_FALSE(r.ok()) << c.name;
    // rfind at position 0 matches only at the start, so this checks for a prefix. The next line
    // then requires some reason to follow it.
    EXPECT_EQ(r.error().rfind("Failed to load image: ", 0), 0u) << c.name << ": " << r.error();
    EXPECT_GT(r.error().size(), std::string("Failed to load image: ").size());
}

INSTANTIATE_TEST_SUITE_P(Files, CorruptImage, ::testing::Range<size_t>(0, 12),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so dots
                             // become underscores: "image.bmp" becomes image_bmp.
                             std::string n = bad_files()[info.param].name;
                             for (char& ch : n) {
                                 if (ch == '.') {
                                     ch = '_';
                                 }
                             }
                             return n;
                         });

TEST(ImageLoader, BmpNamesTheUnsupportedFormat) {
    TempDir dir;
    testing::write_bytes(dir / "x.bmp", tiny_bmp());
    auto r = load_image_file(dir / "x.bmp");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "Failed to load image: the image format \"BMP\" is not supported (PNG and JPEG are)");
}

TEST(ImageLoader, DecodedSizeIsLimitedBeforeDecoding) {
    TempDir dir;
    testing::write_test_png(dir / "a.png", 64, 64);
    testing::write_test_jpeg(dir / "a.jpg", 64, 64);
    // A 64 × 64 image has 4096 pixels, which is over 1000, so both codecs fail with the same text
    // naming the header's size.
    DecodeLimits small;
    small.max_pixels = 1000;
    for (const char* name : {"a.png", "a.jpg"}) {
        auto r = load_image_file(dir / name, small);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(),
                  "Failed to load image: image of 64x64 pixels exceeds the limit of 1000 pixels");
    }
    DecodeLimits narrow;
    // A side of 64 exceeds the 32-pixel side limit even though the pixel count alone would pass.
    narrow.max_dimension = 32;
    EXPECT_FALSE(load_image_file(dir / "a.jpg", narrow).ok());
    EXPECT_FALSE(load_image_file(dir / "a.png", narrow).ok());
    DecodeLimits tiny_file;
    // Every PNG is larger than 10 bytes, so the file-size check rejects this one before any
    // decoding.
    tiny_file.max_file_bytes = 10;
    auto r = load_image_file(dir / "a.png", tiny_file);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("larger than the limit of 10 bytes"), std::string::npos);
}

// Bitwise CRC-32 as used by PNG chunks: an all-ones start, one shift per bit and a final
// inversion. 0u - (c & 1u) becomes an all-ones mask when the low bit is set, so the polynomial is
// XORed in only then.
uint32_t crc32(const uint8_t* data, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// Writes v big-endian at offset at, the way PNG stores integers. The vector must already hold at +
// 4 bytes.
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// Files whose headers are valid but promise far more pixels than the data holds (the classic
// decompression bomb) stop at the size check, before a buffer of that size exists.
TEST(ImageLoader, HeadersPromisingHugeImagesStopAtTheLimit) {
    auto png = testing::encode_png_rgba(4, 4, testing::gradient_rgba(4, 4));
    put_be32(png, 16, 60000);                       // IHDR width
    put_be32(png, 20, 60000);                       // IHDR height
    // The CRC covers 17 bytes from offset 12: the 4-byte type plus 13 bytes of IHDR data. It is
    // stored right after them, at offset 29. Refreshing it means the size limit, not the CRC
    // check, is what must reject the file.
    put_be32(png, 29, crc32(png.data() + 12, 17));  // CRC over "IHDR" and its data
    DecodeLimits limits;
    auto r = decode_image(png, Codec::Png, 4, limits);
    ASSERT_FALSE(r.ok());
    // 60000 × 60000 is 3.6 billion pixels. That is above any default limit, since
    // DefaultPixelLimitFollowsMemory caps the default at 256 × 2²⁰.
    EXPECT_EQ(r.error(), fmt::format("image of 60000x60000 pixels exceeds the limit of {} pixels",
                                     limits.max_pixels));

    const auto rgba = testing::gradient_rgba(8, 8);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    }
    auto jpeg = testing::encode_jpeg_rgb(8, 8, rgb);
    bool patched = false;
    // The FF C0 marker is followed by a 2-byte length and a 1-byte precision, so the height sits
    // at i + 5 and the width at i + 7. The bound i + 8 < size keeps every patched byte in range.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // start of frame: height, then width
            jpeg[i + 5] = 0xFD;
            jpeg[i + 6] = 0xE8;  // 65000
            jpeg[i + 7] = 0xFD;
            jpeg[i + 8] = 0xE8;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    auto j = decode_image(jpeg, Codec::Jpeg, 3, limits);
    ASSERT_FALSE(j.ok());
    EXPECT_EQ(j.error(), fmt::format("image of 65000x65000 pixels exceeds the limit of {} pixels",
                                     limits.max_pixels));
}

TEST(ImageLoader, DefaultPixelLimitFollowsMemory) {
    const uint64_t limit = default_max_pixels();
    // The default lies between 16 × 2²⁰ and 256 × 2²⁰ pixels, and DecodeLimits uses it as the
    // default max_pixels.
    EXPECT_GE(limit, 16ull << 20);
    EXPECT_LE(limit, 256ull << 20);
    EXPECT_EQ(DecodeLimits{}.max_pixels, limit);
}

TEST(ImageLoader, DirectoryIsNotAnImage) {
    TempDir dir;
    // A directory named like a PNG must fail through the normal error path, prefix included.
    std::filesystem::create_directory(dir / "d.png");
    auto r = load_image_file(dir / "d.png");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("Failed to load image: ", 0), 0u);
}

}  // namespace
}  // namespace kestrin_core::gui::image_loader
