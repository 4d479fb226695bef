#include "fingerprints/visual.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using kestrin_core::core::sensor_data::ImageData;
using kestrin_core::core::sensor_data::SensorBundle;
using kestrin_core::fingerprints::visual::compute_signature;
using kestrin_core::fingerprints::visual::mean_luminance;
using kestrin_core::fingerprints::visual::signature_distance;
using kestrin_core::fingerprints::visual::VisualCell;
using kestrin_core::fingerprints::visual::VisualMatcher;
using kestrin_core::fingerprints::visual::VisualSignatureSerde;

constexpr double kInf = std::numeric_limits<double>::infinity();

ImageData grey(uint32_t w, uint32_t h, std::vector<uint8_t> px) {
    ImageData img;
    img.width = w;
    img.height = h;
    img.channels = 1;
    img.pixels = std::move(px);
    return img;
}

// The same scene as RGB with R = G = B.
ImageData as_rgb(const ImageData& g) {
    ImageData img = g;
    img.channels = 3;
    img.pixels.clear();
    for (uint8_t v : g.pixels) {
        img.pixels.insert(img.pixels.end(), {v, v, v});
    }
    return img;
}

// w x h grey image from a function of (x, y).
template <class F>
ImageData pattern(uint32_t w, uint32_t h, F f) {
    std::vector<uint8_t> px(std::size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            px[std::size_t{y} * w + x] = f(x, y);
        }
    }
    return grey(w, h, std::move(px));
}

SensorBundle with_image(ImageData img) {
    SensorBundle b;
    b.image = std::move(img);
    return b;
}

VisualMatcher matcher(std::vector<VisualCell> cells) {
    VisualMatcher m;
    m.set_cells(std::move(cells));
    return m;
}

std::array<float, 16> unit_intensity(std::size_t bin) {
    std::array<float, 16> h{};
    h[bin] = 1.0f;
    return h;
}

TEST(VisualMatcher, NameAndKind) {
    VisualMatcher m;
    EXPECT_EQ(m.name(), "VisualMatcher");
    EXPECT_EQ(m.kind(), "visual");
}

// Uniform grey: every thumbnail value equals the mean, so all 64 average-hash bits are set, no
// sample is brighter than its right neighbour, the intensity histogram is one bin of 1.0 and
// there is no gradient at all. Grey and RGB forms of the image give the same signature.
TEST(VisualSignature, UniformGrey) {
    const auto img = pattern(64, 48, [](uint32_t, uint32_t) { return uint8_t{128}; });
    for (const auto& input : {img, as_rgb(img)}) {
        auto sig = compute_signature(input);
        ASSERT_TRUE(sig) << int(input.channels);
        EXPECT_EQ(sig->a_hash, ~uint64_t{0});
        EXPECT_EQ(sig->d_hash, 0u);
        EXPECT_EQ(sig->intensity_hist, unit_intensity(128 / 16));
        EXPECT_EQ(sig->gradient_hist, (std::array<float, 8>{}));
        EXPECT_NEAR(*mean_luminance(input), 128.0, 1e-9);
    }
}

// Against itself a uniform signature still costs 0.15: the all-zero gradient histograms have
// cosine 0. Against an all-zero cell signature: 0.35 (every a_hash bit differs) + 0.25 + 0.15.
TEST(VisualSignature, DistanceWeights) {
    const auto sig = *compute_signature(grey(1, 1, {77}));
    EXPECT_DOUBLE_EQ(signature_distance(sig, sig), 0.15);
    EXPECT_DOUBLE_EQ(signature_distance(sig, VisualSignatureSerde{}), 0.75);
    // The cell's histograms may have any scale.
    VisualSignatureSerde scaled = sig;
    for (auto& v : scaled.intensity_hist) {
        v *= 250.0f;
    }
    EXPECT_DOUBLE_EQ(signature_distance(sig, scaled), 0.15);
    // Flipping 16 a_hash bits and 8 d_hash bits adds 0.35 * 16/64 + 0.25 * 8/64.
    VisualSignatureSerde flipped = sig;
    flipped.a_hash ^= 0xffff;
    flipped.d_hash ^= 0xff00;
    EXPECT_NEAR(signature_distance(sig, flipped), 0.15 + 0.0875 + 0.03125, 1e-12);
}

// Black left half, white right half: a_hash samples at columns 0, 4, ..., 28 are dark for the
// first four, so every row byte is 0xf0; brightness only rises to the right, so d_hash is 0;
// every Sobel response points along +x (angle 0, bin 0). Mirrored: row bytes 0x0f, and the
// white-to-black step lies between d_hash samples 4 (column 14) and 5 (column 17); the
// gradient points along -x (angle pi, bin 4).
TEST(VisualSignature, HashBitLayoutAndGradientBins) {
    auto left_dark = compute_signature(
        pattern(32, 32, [](uint32_t x, uint32_t) { return uint8_t(x < 16 ? 0 : 255); }));
    ASSERT_TRUE(left_dark);
    EXPECT_EQ(left_dark->a_hash, 0xf0f0f0f0f0f0f0f0u);
    EXPECT_EQ(left_dark->d_hash, 0u);
    EXPECT_FLOAT_EQ(left_dark->gradient_hist[0], 1.0f);
    EXPECT_FLOAT_EQ(left_dark->intensity_hist[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(left_dark->intensity_hist[15], std::sqrt(0.5f));

    auto right_dark = compute_signature(
        pattern(32, 32, [](uint32_t x, uint32_t) { return uint8_t(x < 16 ? 255 : 0); }));
    ASSERT_TRUE(right_dark);
    EXPECT_EQ(right_dark->a_hash, 0x0f0f0f0f0f0f0f0fu);
    EXPECT_EQ(right_dark->d_hash, 0x1010101010101010u);
    EXPECT_FLOAT_EQ(right_dark->gradient_hist[4], 1.0f);

    // Dark top, bright bottom: gradient along +y (angle pi/2, bin 2); rows 0..3 of the 8 x 8
    // samples are below the mean.
    auto top_dark = compute_signature(
        pattern(32, 32, [](uint32_t, uint32_t y) { return uint8_t(y < 16 ? 0 : 255); }));
    ASSERT_TRUE(top_dark);
    EXPECT_EQ(top_dark->a_hash, 0xffffffff00000000u);
    EXPECT_FLOAT_EQ(top_dark->gradient_hist[2], 1.0f);
}

// Nearest-neighbour sampling from the top-left: a 64-wide image is read at even columns only,
// so odd columns never count.
TEST(VisualSignature, ThumbnailSamplesFromTheTopLeft) {
    auto odd_bright = compute_signature(
        pattern(64, 64, [](uint32_t x, uint32_t) { return uint8_t(x % 2 ? 255 : 10); }));
    ASSERT_TRUE(odd_bright);
    EXPECT_EQ(odd_bright->intensity_hist, unit_intensity(0));
    EXPECT_EQ(odd_bright->a_hash, ~uint64_t{0});
}

TEST(VisualSignature, OnePixelRgbRepeats) {
    ImageData img;
    img.width = 1;
    img.height = 1;
    img.channels = 3;
    img.pixels = {255, 255, 255};
    auto sig = compute_signature(img);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->a_hash, ~uint64_t{0});
    EXPECT_EQ(sig->intensity_hist, unit_intensity(15));
}

// RGB luma 0.299 R + 0.587 G + 0.114 B, rounded half away from zero: (0, 0, 140) is 15.96 ->
// 16 (bin 1), (0, 0, 131) is 14.934 -> 15 (bin 0).
TEST(VisualSignature, RgbLumaIsRoundedToNearest) {
    ImageData img;
    img.width = 1;
    img.height = 1;
    img.channels = 3;
    img.pixels = {0, 0, 140};
    EXPECT_EQ(compute_signature(img)->intensity_hist, unit_intensity(1));
    img.pixels = {0, 0, 131};
    EXPECT_EQ(compute_signature(img)->intensity_hist, unit_intensity(0));
    EXPECT_DOUBLE_EQ(*mean_luminance(img), 0.114 * 131);
}

// An RGB list one triple short: the missing pixel is 0 in the thumbnail, while the mean
// luminance still divides by width x height.
TEST(VisualSignature, ShortRgbListReadsMissingPixelsAsZero) {
    ImageData img;
    img.width = 2;
    img.height = 1;
    img.channels = 3;
    img.pixels = {255, 255, 255};
    auto sig = compute_signature(img);
    ASSERT_TRUE(sig);
    EXPECT_FLOAT_EQ(sig->intensity_hist[0], std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(sig->intensity_hist[15], std::sqrt(0.5f));
    EXPECT_NEAR(*mean_luminance(img), 127.5, 1e-9);
}

TEST(VisualSignature, UnusableImages) {
    EXPECT_FALSE(compute_signature(grey(0, 5, {})));
    EXPECT_FALSE(compute_signature(grey(5, 0, {})));
    EXPECT_FALSE(compute_signature(grey(2, 2, {1, 2, 3})));        // grey list too short
    EXPECT_FALSE(compute_signature(grey(2, 2, {1, 2, 3, 4, 5})));  // grey list too long
    ImageData rgba;
    rgba.width = 1;
    rgba.height = 1;
    rgba.channels = 4;
    rgba.pixels = {1, 2, 3, 4};
    EXPECT_FALSE(compute_signature(rgba));
    EXPECT_FALSE(mean_luminance(rgba));

    auto m = matcher({{0, 0, 0, std::nullopt, 5.0}});
    EXPECT_FALSE(m.score(with_image(rgba)));
    EXPECT_FALSE(m.score(with_image(grey(2, 2, {1}))));
    EXPECT_FALSE(m.score(with_image(grey(0, 0, {}))));
    EXPECT_FALSE(m.score(SensorBundle{}));
    EXPECT_FALSE(VisualMatcher{}.score(with_image(grey(1, 1, {9}))));
}

TEST(VisualMatcher, CellWithoutSignatureOrLumaIsInfinitelyFar) {
    // As exported from OSM: only positions. The first cell comes back, at +infinity.
    auto r = matcher({{1, 2, 0, std::nullopt, std::nullopt}, {3, 4, 0, std::nullopt, std::nullopt}})
                 .score(with_image(grey(1, 1, {9})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, kInf);
    EXPECT_EQ(r->first.position.x, 1.0);
    EXPECT_EQ(r->first.position.y, 2.0);
    EXPECT_EQ(r->first.covariance, std::vector<double>(36, 1.0));
    EXPECT_EQ(r->first.orientation.w, 1.0);
}

TEST(VisualMatcher, PicksTheClosestCellByEachMeasure) {
    const auto img = pattern(40, 30, [](uint32_t x, uint32_t y) { return uint8_t(3 * x + y); });
    const auto sig = *compute_signature(img);
    const double luma = *mean_luminance(img);
    VisualSignatureSerde other = sig;
    other.a_hash = ~sig.a_hash;

    // Neither measure beats an exact signature.
    auto exact = matcher({{0, 0, 0, std::nullopt, std::nullopt},
                          {1, 0, 0, std::nullopt, luma + 3.0},
                          {2, 0, 0, other, std::nullopt},
                          {3, 0, 0, sig, std::nullopt},
                          {4, 0, 0, sig, 0.0}})
                     .score(with_image(img));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->first.position.x, 3.0);  // the later identical cell loses the tie
    EXPECT_DOUBLE_EQ(exact->second, signature_distance(sig, sig));

    // Luminance only: |L - avg_luma| over the whole image; the signature is ignored when
    // absent even if avg_luma is present on other cells.
    auto by_luma =
        matcher({{0, 0, 0, std::nullopt, luma + 3.0}, {1, 0, 0, std::nullopt, luma - 1.5}})
            .score(with_image(img));
    ASSERT_TRUE(by_luma);
    EXPECT_EQ(by_luma->first.position.x, 1.0);
    EXPECT_NEAR(by_luma->second, 1.5, 1e-12);

    // The RGB form of the scene scores the same way.
    auto rgb = matcher({{0, 0, 0, other, std::nullopt}, {1, 0, 0, sig, std::nullopt}})
                   .score(with_image(as_rgb(img)));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->first.position.x, 1.0);
    EXPECT_DOUBLE_EQ(rgb->second, signature_distance(sig, sig));
}

TEST(VisualMatcher, FiniteCellReplacesAnInfiniteFirstCell) {
    auto r = matcher({{0, 0, 0, std::nullopt, std::nullopt}, {7, 0, 0, std::nullopt, 200.0}})
                 .score(with_image(grey(1, 1, {100})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.position.x, 7.0);
    EXPECT_DOUBLE_EQ(r->second, 100.0);
}

// Gradient bins for angles inside a bin and below zero: a linear ramp f = c + 2 (a x + b y)
// gives every interior point gx = 16 a, gy = 16 b, so the whole histogram lies in the octant of
// atan2(b, a), negative angles taken plus 2 pi.
struct GradientCase {
    int a;
    int b;
    std::size_t bin;
};

class GradientBins : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientBins, RampFallsInTheOctantOfItsAngle) {
    const GradientCase& c = GetParam();
    // Offsets keep the ramp inside 0..186.
    const int base = (c.a < 0 ? -2 * c.a * 31 : 0) + (c.b < 0 ? -2 * c.b * 31 : 0);
    auto sig = compute_signature(pattern(32, 32, [&](uint32_t x, uint32_t y) {
        return static_cast<uint8_t>(base +
                                    2 * (c.a * static_cast<int>(x) + c.b * static_cast<int>(y)));
    }));
    ASSERT_TRUE(sig);
    std::array<float, 8> expected{};
    expected[c.bin] = 1.0f;
    EXPECT_EQ(sig->gradient_hist, expected)
        << "angle " << std::atan2(c.b, c.a) * 180.0 / 3.14159265358979 << " degrees";
}

INSTANTIATE_TEST_SUITE_P(Octants, GradientBins,
                         ::testing::Values(GradientCase{2, 1, 0},     // 26.6 degrees
                                           GradientCase{1, 2, 1},     // 63.4
                                           GradientCase{-1, 2, 2},    // 116.6
                                           GradientCase{-2, 1, 3},    // 153.4
                                           GradientCase{-2, -1, 4},   // -153.4 = 206.6
                                           GradientCase{-1, -2, 5},   // -116.6 = 243.4
                                           GradientCase{1, -2, 6},    // -63.4 = 296.6
                                           GradientCase{2, -1, 7}));  // -26.6 = 333.4

// A histogram value of 1e300 reads as a float infinity and turns the cosine into NaN: that cell
// never wins (a NaN distance compares false against anything) and never comes back, while a cell
// with nothing to compare stays infinitely far. Cells come from a cell file's text.
TEST(VisualMatcher, NanDistancesAndNonFinitePositionsNeverWin) {
    const std::string nan_cell =
        R"({"x": 1, "y": 0, "z": 0, "sig": {"a_hash": 0, "d_hash": 0,
            "intensity_hist": [1e300, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1],
            "gradient_hist": [0, 1, 0, 0, 0, 0, 0, 0]}})";
    struct Case {
        const char* name;
        std::string cells;        // the elements of the file's array
        std::optional<double> x;  // none: no candidate
        double distance = 0.0;
    };
    const Case cases[] = {
        {"NanCellFirst", nan_cell + R"(, {"x": 2, "y": 0, "z": 0, "avg_luma": 90})", 2.0, 10.0},
        {"NanCellLast", R"({"x": 2, "y": 0, "z": 0, "avg_luma": 90}, )" + nan_cell, 2.0, 10.0},
        {"OnlyNanCells", nan_cell + ", " + nan_cell, std::nullopt},
        {"NanCellThenNothingToCompare", nan_cell + R"(, {"x": 3, "y": 0, "z": 0})", 3.0, kInf},
    };
    for (const Case& c : cases) {
        auto cells = kestrin_core::fingerprints::visual::parse_visual_cells("[" + c.cells + "]");
        ASSERT_TRUE(cells.ok()) << c.name << ": " << cells.error();
        auto r =
            matcher(cells.value()).score(with_image(grey(4, 4, std::vector<uint8_t>(16, 100))));
        ASSERT_EQ(r.has_value(), c.x.has_value()) << c.name;
        if (r) {
            EXPECT_EQ(r->first.position.x, *c.x) << c.name;
            EXPECT_EQ(r->second, c.distance) << c.name;
        }
    }
    // A cell at a position that is not finite is skipped like one with a NaN distance.
    auto r = matcher({{kInf, 0, 0, std::nullopt, 100.0}, {4, 0, 0, std::nullopt, 150.0}})
                 .score(with_image(grey(1, 1, {100})));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.position.x, 4.0);
}

}  // namespace
