#include "fingerprints/magnetic.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kestrin_core::fingerprints::magnetic {

[[maybe_unused]] constexpr std::string_view kLogTarget = "kestrin_core::fingerprints::magnetic";

namespace {

double floored_norm(double x, double y, double z) {
    return std::max(std::sqrt(x * x + y * y + z * z), 1e-6);
}

}  // namespace

double field_distance(double bx, double by, double bz, const MagneticCell& cell) {
    const double b_norm = floored_norm(bx, by, bz);
    const double c_norm = floored_norm(cell.bx_ut, cell.by_ut, cell.bz_ut);
    const double dot = bx * cell.bx_ut + by * cell.by_ut + bz * cell.bz_ut;
    return 1.0 - dot / (b_norm * c_norm);
}

Result<std::vector<MagneticCell>, std::string> parse_magnetic_cells(std::string_view text) {
    return core::json_reader::parse<std::vector<MagneticCell>>(text);
}

bool MagneticMatcher::load_map(std::string_view dir) {
    return keep_load_outcome(core::json_reader::parse_file_into(
        (std::filesystem::path(dir) / kMapFileName).string(), store_));
}

std::optional<std::pair<core::types::PoseWithCovariance, double>> MagneticMatcher::score(
    const core::sensor_data::SensorBundle& bundle) const {
    // 1. No reading or no map.
    const auto& cells = store_.cells();
    if (!bundle.magnetic || cells.empty()) {
        return std::nullopt;
    }
    const auto& b = *bundle.magnetic;
    // 2. Direction distance per cell in list order; a later cell wins only when strictly
    //    closer. A field too large for the arithmetic gives NaN and matches nothing.
    core::localizer::ClosestCell<MagneticCell> closest;
    for (const auto& cell : cells) {
        closest.offer(cell, field_distance(b.bx, b.by, b.bz, cell));
    }
    if (closest.best() == nullptr) {
        return std::nullopt;
    }
    // 3. The best cell's position.
    const MagneticCell* best = closest.best();
    core::types::PoseWithCovariance pose;
    pose.position = {best->x, best->y, best->z};
    pose.orientation = {1.0, 0.0, 0.0, 0.0};
    pose.covariance.assign(36, 1.0);
    return std::make_pair(std::move(pose), closest.distance());
}

}  // namespace kestrin_core::fingerprints::magnetic
