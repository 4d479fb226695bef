#include "fingerprints/visual.hpp"

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

namespace kestrin_core::fingerprints::visual {

[[maybe_unused]] constexpr std::string_view kLogTarget = "kestrin_core::fingerprints::visual";

namespace {

using core::sensor_data::ImageData;
using Thumb = std::array<std::array<uint8_t, kThumbSize>, kThumbSize>;  // [row][column]

// An image the matcher can use: non-empty, grey with exactly width x height values, or RGB
// (a short RGB list is allowed: its missing pixels read as 0).
bool usable(const ImageData& image) {
    if (image.width == 0 || image.height == 0) {
        return false;
    }
    if (image.channels == 1) {
        return image.pixels.size() == uint64_t{image.width} * image.height;
    }
    return image.channels == 3;
}

// Grey value of pixel k: the rounded luma of its RGB triple (0 when the list ends before it).
uint8_t grey_at(const ImageData& image, uint64_t k) {
    if (image.channels == 1) {
        return image.pixels[k];
    }
    if (3 * k + 2 >= image.pixels.size()) {
        return 0;
    }
    const uint8_t* p = image.pixels.data() + 3 * k;
    const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    return static_cast<uint8_t>(std::min(std::round(luma), 255.0));
}

// Nearest-neighbour 32 x 32 thumbnail from the top-left. Only the sampled pixels of the grey
// image are computed.
Thumb make_thumbnail(const ImageData& image) {
    Thumb t{};
    const uint64_t w = image.width;
    const uint64_t h = image.height;
    for (uint64_t j = 0; j < kThumbSize; ++j) {
        const uint64_t y = j * h / kThumbSize;
        for (uint64_t i = 0; i < kThumbSize; ++i) {
            const uint64_t x = i * w / kThumbSize;
            t[j][i] = grey_at(image, y * w + x);
        }
    }
    return t;
}

template <std::size_t N>
void normalise(std::array<float, N>& hist) {
    double sq = 0.0;
    for (float v : hist) {
        sq += static_cast<double>(v) * static_cast<double>(v);
    }
    const auto norm = static_cast<float>(std::max(std::sqrt(sq), 1e-6));
    for (float& v : hist) {
        v /= norm;
    }
}

template <std::size_t N>
float length(const std::array<float, N>& a) {
    float sq = 0.0f;
    for (float v : a) {
        sq += v * v;
    }
    return std::sqrt(sq);
}

template <std::size_t N>
float cosine(const std::array<float, N>& a, float a_len, const std::array<float, N>& b) {
    float dot = 0.0f;
    for (std::size_t i = 0; i < N; ++i) {
        dot += a[i] * b[i];
    }
    return dot / std::max(a_len * length(b), 1e-6f);
}

double signature_distance_with(const VisualSignatureSerde& image, float intensity_len,
                               float gradient_len, const VisualSignatureSerde& cell) {
    const int ha = std::popcount(image.a_hash ^ cell.a_hash);
    const int hd = std::popcount(image.d_hash ^ cell.d_hash);
    const float ci = cosine(image.intensity_hist, intensity_len, cell.intensity_hist);
    const float cg = cosine(image.gradient_hist, gradient_len, cell.gradient_hist);
    return 0.35 * ha / 64.0 + 0.25 * hd / 64.0 + 0.25 * (1.0 - static_cast<double>(ci)) +
           0.15 * (1.0 - static_cast<double>(cg));
}

core::types::PoseWithCovariance cell_pose(const VisualCell& cell) {
    core::types::PoseWithCovariance pose;
    pose.position = {cell.x, cell.y, cell.z};
    pose.orientation = {1.0, 0.0, 0.0, 0.0};
    pose.covariance.assign(36, 1.0);
    return pose;
}

}  // namespace

std::optional<VisualSignatureSerde> compute_signature(const ImageData& image) {
    // 1. Only empty-free grey or RGB images have a signature.
    if (!usable(image)) {
        return std::nullopt;
    }
    // 2-3. Grey thumbnail T (32 x 32) sampled from the grey image: luma rounded half away from
    //      zero and capped at 255; rows y = j*h/32, columns x = i*w/32.
    const Thumb t = make_thumbnail(image);
    VisualSignatureSerde sig;

    // 4. Average hash over the 8 x 8 samples T[4j][4i]: bit 8j+i set when the sample is at
    //    least the samples' mean (a 32-bit float).
    unsigned sum = 0;
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            sum += t[4 * j][4 * i];
        }
    }
    const float mean = static_cast<float>(sum) / 64.0f;
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            if (static_cast<float>(t[4 * j][4 * i]) >= mean) {
                sig.a_hash |= uint64_t{1} << (8 * j + i);
            }
        }
    }

    // 5. Difference hash: on rows 4j, nine samples at columns floor(32i/9); bit 8j+i set when
    //    sample i is brighter than sample i+1.
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            const int x0 = 32 * i / 9;
            const int x1 = 32 * (i + 1) / 9;
            if (t[4 * j][x0] > t[4 * j][x1]) {
                sig.d_hash |= uint64_t{1} << (8 * j + i);
            }
        }
    }

    // 6. Intensity histogram: 16 bins of width 16 over all 1024 thumbnail values.
    for (const auto& row : t) {
        for (uint8_t v : row) {
            sig.intensity_hist[v / 16] += 1.0f;
        }
    }

    // 7. Gradient-orientation histogram: Sobel gx, gy at interior points; the angle in [0, 2pi)
    //    (32-bit) picks one of 8 octants (64-bit division, capped at 7), which gains the
    //    gradient magnitude. A flat point adds 0 to bin 0.
    const float two_pi_f = static_cast<float>(2.0 * std::numbers::pi);
    for (int y = 1; y < kThumbSize - 1; ++y) {
        for (int x = 1; x < kThumbSize - 1; ++x) {
            const int gx = t[y - 1][x + 1] + 2 * t[y][x + 1] + t[y + 1][x + 1] - t[y - 1][x - 1] -
                           2 * t[y][x - 1] - t[y + 1][x - 1];
            const int gy = t[y + 1][x - 1] + 2 * t[y + 1][x] + t[y + 1][x + 1] - t[y - 1][x - 1] -
                           2 * t[y - 1][x] - t[y - 1][x + 1];
            float a = std::atan2(static_cast<float>(gy), static_cast<float>(gx));
            if (a < 0.0f) {
                a += two_pi_f;
            }
            const double pos = static_cast<double>(a) * 8.0 / (2.0 * std::numbers::pi);
            const auto bin = static_cast<std::size_t>(std::min(std::floor(pos), 7.0));
            sig.gradient_hist[bin] += std::sqrt(static_cast<float>(gx * gx + gy * gy));
        }
    }

    // 8. Unit length (norm in 64-bit, floored at 1e-6; division in 32-bit).
    normalise(sig.intensity_hist);
    normalise(sig.gradient_hist);
    return sig;
}

std::optional<double> mean_luminance(const ImageData& image) {
    if (!usable(image)) {
        return std::nullopt;
    }
    const double pixels = static_cast<double>(uint64_t{image.width} * image.height);
    double sum = 0.0;
    if (image.channels == 1) {
        uint64_t total = 0;
        for (uint8_t v : image.pixels) {
            total += v;
        }
        sum = static_cast<double>(total);
    } else {
        const uint8_t* p = image.pixels.data();
        const std::size_t triples = image.pixels.size() / 3;
        for (std::size_t k = 0; k < triples; ++k, p += 3) {
            sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        }
    }
    return sum / pixels;
}

double signature_distance(const VisualSignatureSerde& image, const VisualSignatureSerde& cell) {
    return signature_distance_with(image, length(image.intensity_hist), length(image.gradient_hist),
                                   cell);
}

Result<std::vector<VisualCell>, std::string> parse_visual_cells(std::string_view text) {
    return core::json_reader::parse<std::vector<VisualCell>>(text);
}

bool VisualMatcher::load_map(std::string_view dir) {
    return keep_load_outcome(core::json_reader::parse_file_into(
        (std::filesystem::path(dir) / kMapFileName).string(), store_));
}

std::optional<std::pair<core::types::PoseWithCovariance, double>> VisualMatcher::score(
    const core::sensor_data::SensorBundle& bundle) const {
    // 1. No image, no map, or an image this matcher cannot read.
    const auto& cells = store_.cells();
    if (!bundle.image || cells.empty()) {
        return std::nullopt;
    }
    const ImageData& image = *bundle.image;
    auto sig = compute_signature(image);
    if (!sig) {
        return std::nullopt;
    }
    const float intensity_len = length(sig->intensity_hist);
    const float gradient_len = length(sig->gradient_hist);
    // The whole-image mean costs a pass over every pixel: only cells without a signature need it.
    std::optional<double> luma;

    // 2. Distances in list order; the first cell is the best so far whatever its distance, a
    //    later one replaces it only when strictly closer. A cell with nothing to compare is
    //    infinitely far; one whose histograms break the arithmetic (NaN) is left out.
    core::localizer::ClosestCell<VisualCell> closest(true);
    for (const auto& cell : cells) {
        double d = std::numeric_limits<double>::infinity();
        if (cell.sig) {
            d = signature_distance_with(*sig, intensity_len, gradient_len, *cell.sig);
        } else if (cell.avg_luma) {
            if (!luma) {
                luma = mean_luminance(image);
            }
            d = std::abs(*luma - *cell.avg_luma);
        }
        closest.offer(cell, d);
    }
    if (closest.best() == nullptr) {
        return std::nullopt;
    }
    // 3. The best cell's position.
    return std::make_pair(cell_pose(*closest.best()), closest.distance());
}

}  // namespace kestrin_core::fingerprints::visual
