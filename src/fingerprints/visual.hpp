// Visual fingerprint cells, the image signature (average hash, difference hash, intensity and
// gradient-orientation histograms of a 32 x 32 grey thumbnail) and the visual matcher.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cell_memory.hpp"
#include "core/json_reader.hpp"
#include "core/localizer.hpp"
#include "core/result.hpp"
#include "core/sensor_data.hpp"

namespace kestrin_core::fingerprints::visual {

inline constexpr std::string_view kMapFileName = "visual_map.json";

inline constexpr int kThumbSize = 32;  // thumbnail side, px
inline constexpr std::size_t kIntensityBins = 16;
inline constexpr std::size_t kGradientBins = 8;

// An image signature, as stored in a map cell ("sig") and as computed from an image. Stored
// histograms may have any scale; computed ones have unit length (or are all zero).
struct VisualSignatureSerde {
    uint64_t a_hash = 0;  // bit 8j + i: sample (4j, 4i) of the thumbnail >= its mean
    uint64_t d_hash = 0;  // bit 8j + i: row 4j, column sample i brighter than sample i + 1
    std::array<float, kIntensityBins> intensity_hist{};  // bin v / 16 of the thumbnail values
    std::array<float, kGradientBins> gradient_hist{};    // Sobel orientation octants, by magnitude
    bool operator==(const VisualSignatureSerde&) const = default;
};

struct VisualCell {
    double x = 0.0;  // m, map-local frame
    double y = 0.0;  // m
    double z = 0.0;  // m
    std::optional<VisualSignatureSerde> sig;
    std::optional<double> avg_luma;  // 0..255
    bool operator==(const VisualCell&) const = default;
};

// Signature of an image: nothing when the image is empty, has a channel count other than 1 or
// 3, or is a grey image whose pixel list does not hold exactly width x height values.
std::optional<VisualSignatureSerde> compute_signature(const core::sensor_data::ImageData& image);

// Mean luminance (0..255) of the whole image (not the thumbnail), over width x height pixels;
// nothing under the same conditions as compute_signature.
std::optional<double> mean_luminance(const core::sensor_data::ImageData& image);

// Weighted distance between an image's signature (normalised histograms) and a cell's: 0 for
// identical signatures, at most 1.0 for histograms without negative values.
double signature_distance(const VisualSignatureSerde& image, const VisualSignatureSerde& cell);

// Reads the text of a visual cell file (a JSON array of cells); the error is the reader's text.
Result<std::vector<VisualCell>, std::string> parse_visual_cells(std::string_view text);

class VisualMatcher final : public core::localizer::FingerprintModule {
  public:
    VisualMatcher() = default;
    std::string_view name() const override { return "VisualMatcher"; }
    std::string_view kind() const override { return "visual"; }
    // Reads dir/visual_map.json; on any failure keeps the cells it had and returns false.
    bool load_map(std::string_view dir) override;
    std::string_view map_file() const override { return kMapFileName; }
    std::size_t cell_count() const override { return store_.cells().size(); }
    // Candidate of the closest cell (signature distance, else luminance difference, else
    // +infinity); the earlier cell wins a tie. Any usable image with a non-empty map yields one,
    // unless every cell's distance is NaN or its position is not finite.
    std::optional<std::pair<core::types::PoseWithCovariance, double>> score(
        const core::sensor_data::SensorBundle& bundle) const override;

    const std::pmr::vector<VisualCell>& cells() const { return store_.cells(); }
    void set_cells(const std::vector<VisualCell>& cells) { store_.assign(cells); }

  private:
    core::cell_memory::CellStore<VisualCell> store_;
};

}  // namespace kestrin_core::fingerprints::visual

namespace kestrin_core::core::json_reader {
template <>
struct RecordFields<fingerprints::visual::VisualSignatureSerde> {
    using T = fingerprints::visual::VisualSignatureSerde;
    static constexpr auto fields = std::make_tuple(
        field("a_hash", &T::a_hash), field("d_hash", &T::d_hash),
        field("intensity_hist", &T::intensity_hist), field("gradient_hist", &T::gradient_hist));
};
template <>
struct RecordFields<fingerprints::visual::VisualCell> {
    using T = fingerprints::visual::VisualCell;
    static constexpr auto fields =
        std::make_tuple(field("x", &T::x), field("y", &T::y), field("z", &T::z),
                        field("sig", &T::sig, Presence::Optional),
                        field("avg_luma", &T::avg_luma, Presence::Optional));
};
}  // namespace kestrin_core::core::json_reader
