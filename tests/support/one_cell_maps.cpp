/*
 * Writes one single-element JSON array per module kind, all three sharing the same x, y, z prefix.
 */
#include "support/one_cell_maps.hpp"

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace kestrin_core::testing {

void write_one_cell_maps(const std::filesystem::path& dir, const OneCellMaps& cell) {
    // Doubled braces in these formats are literal braces. Example: x 1.5, y -2.5, z 0.5, bssid
    // "ap" and rssi -60 give the RF file [{"x": 1.5, "y": -2.5, "z": 0.5, "wifi": {"ap": -60}}].
    const std::string at = fmt::format(R"("x": {}, "y": {}, "z": {})", cell.x, cell.y, cell.z);
    write_file(dir / "visual" / "visual_map.json",
               fmt::format(R"([{{{}, "avg_luma": {}}}])", at, cell.avg_luma));
    write_file(dir / "rf" / "rf_map.json",
               fmt::format(R"([{{{}, "wifi": {{"{}": {}}}}}])", at, cell.bssid, cell.rssi_dbm));
    write_file(dir / "magnetic" / "magnetic_map.json",
               fmt::format(R"([{{{}, "bx_ut": {}, "by_ut": {}, "bz_ut": {}}}])", at, cell.bx_ut,
                           cell.by_ut, cell.bz_ut));
}

}  // namespace kestrin_core::testing
