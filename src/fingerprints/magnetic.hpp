// Magnetic fingerprint cells and the magnetic matcher: compares the direction of the measured
// field vector with each cell's expected field and proposes the best cell's position.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cell_memory.hpp"
#include "core/json_reader.hpp"
#include "core/localizer.hpp"
#include "core/result.hpp"

namespace kestrin_core::fingerprints::magnetic {

inline constexpr std::string_view kMapFileName = "magnetic_map.json";

struct MagneticCell {
    double x = 0.0;      // m, map-local frame
    double y = 0.0;      // m
    double z = 0.0;      // m
    double bx_ut = 0.0;  // µT
    double by_ut = 0.0;  // µT
    double bz_ut = 0.0;  // µT
    bool operator==(const MagneticCell&) const = default;
};

// 1 - cos of the angle between the measured field b and a cell's field c, each norm floored at
// 1e-6: 0 for the same direction, 2 for opposite ones, exactly 1 when either vector is zero.
double field_distance(double bx, double by, double bz, const MagneticCell& cell);

// Reads the text of a magnetic cell file (a JSON array of cells); the error is the reader's text.
Result<std::vector<MagneticCell>, std::string> parse_magnetic_cells(std::string_view text);

class MagneticMatcher final : public core::localizer::FingerprintModule {
  public:
    MagneticMatcher() = default;
    std::string_view name() const override { return "MagneticMatcher"; }
    std::string_view kind() const override { return "magnetic"; }
    // Reads dir/magnetic_map.json; on any failure keeps the cells it had and returns false.
    bool load_map(std::string_view dir) override;
    std::string_view map_file() const override { return kMapFileName; }
    std::size_t cell_count() const override { return store_.cells().size(); }
    // Candidate of the cell with the smallest field_distance; the earlier cell wins a tie.
    std::optional<std::pair<core::types::PoseWithCovariance, double>> score(
        const core::sensor_data::SensorBundle& bundle) const override;

    const std::pmr::vector<MagneticCell>& cells() const { return store_.cells(); }
    void set_cells(const std::vector<MagneticCell>& cells) { store_.assign(cells); }

  private:
    core::cell_memory::CellStore<MagneticCell> store_;
};

}  // namespace kestrin_core::fingerprints::magnetic

namespace kestrin_core::core::json_reader {
template <>
struct RecordFields<fingerprints::magnetic::MagneticCell> {
    using T = fingerprints::magnetic::MagneticCell;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("z", &T::z), field("bx_ut", &T::bx_ut),
        field("by_ut", &T::by_ut), field("bz_ut", &T::bz_ut));
};
}  // namespace kestrin_core::core::json_reader
