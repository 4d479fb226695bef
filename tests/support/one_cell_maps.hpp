// A map folder with one cell per module kind (visual, RF, magnetic), all at the same point: a
// run with matching inputs finds that point through every module.
#pragma once

#include <filesystem>
#include <string>

namespace kestrin_core::testing {

struct OneCellMaps {
    double x = 0.0;  // the cells' position (m)
    double y = 0.0;
    double z = 0.0;
    int avg_luma = 0;       // the visual cell's mean brightness (0..255)
    std::string bssid;      // the RF cell's only access point (written as given, unescaped)
    double rssi_dbm = 0.0;  // its signal strength there (dBm)
    double bx_ut = 0.0;     // the magnetic cell's field (µT)
    double by_ut = 0.0;
    double bz_ut = 0.0;
};

// Writes visual/visual_map.json, rf/rf_map.json and magnetic/magnetic_map.json under `dir`
// (created with its sub-folders); throws std::runtime_error when a file cannot be written.
void write_one_cell_maps(const std::filesystem::path& dir, const OneCellMaps& cell);

}  // namespace kestrin_core::testing
