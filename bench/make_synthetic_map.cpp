// Writes a synthetic map directory of a chosen size for the benchmarks:
//   make_synthetic_map --out DIR --cells N [--aps-per-cell K] [--seed S] [--rf-scan FILE]
// DIR/visual/visual_map.json (every cell with a signature and avg_luma), DIR/rf/rf_map.json
// (K access points per cell, BSSIDs in lower-case hex pairs) and DIR/magnetic/magnetic_map.json,
// N cells each. --rf-scan also writes an RF scan whose access points exist in the map.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/json_writer.hpp"
#include "core/sensor_data.hpp"
#include "fingerprints/magnetic.hpp"
#include "fingerprints/rf.hpp"
#include "fingerprints/visual.hpp"

namespace {

namespace fs = std::filesystem;
using kestrin_core::core::json_writer::Json;
namespace visual = kestrin_core::fingerprints::visual;
namespace rf = kestrin_core::fingerprints::rf;
namespace magnetic = kestrin_core::fingerprints::magnetic;

// Printed by main after any failed parse, below the specific message that parse_args already
// wrote.
constexpr std::string_view kUsage =
    "usage: make_synthetic_map --out DIR --cells N [--aps-per-cell K] [--seed S] "
    "[--rf-scan FILE]\n";
// Metres between neighbouring cells; Grid multiplies each column and row index by it.
constexpr double kCellSpacingM = 5.0;

// Filled by parse_args, which rejects any command line lacking --out or --cells; aps_per_cell
// defaults to 30 and seed to 1.
struct Options {
    fs::path out;
    uint64_t cells = 0;
    uint64_t aps_per_cell = 30;
    uint64_t seed = 1;
    std::optional<fs::path> rf_scan;
};

// Accepts only a plain decimal whole number that fills the whole text. from_chars rejects an empty
// string, a sign and anything above the uint64_t range, and the end-pointer test rejects trailing
// text, so "12" gives 12 while "12x", "-3" and "" give nullopt.
std::optional<uint64_t> parse_count(std::string_view text) {
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

// Reads arguments in pairs, so every option needs a value and an option given twice keeps its last
// value. An unknown option, a missing value or a bad number prints a message and returns nullopt.
std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    bool have_out = false;
    bool have_cells = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option at the very end, such as a trailing "--seed", has no value to take.
        if (i + 1 >= argc) {
            std::cerr << "missing value for " << arg << "\n";
            return std::nullopt;
        }
        const std::string_view value = argv[++i];
        if (arg == "--out") {
            o.out = fs::path(value);
            have_out = true;
        } else if (arg == "--rf-scan") {
            o.rf_scan = fs::path(value);
        } else if (arg == "--cells" || arg == "--aps-per-cell" || arg == "--seed") {
            auto n = parse_count(value);
            if (!n) {
                std::cerr << "not a whole number for " << arg << ": " << value << "\n";
                return std::nullopt;
            }
            if (arg == "--cells") {
                o.cells = *n;
                have_cells = true;
            } else if (arg == "--aps-per-cell") {
                o.aps_per_cell = *n;
            } else {
                o.seed = *n;
            }
        } else {
            std::cerr << "unknown option " << arg << "\n";
            return std::nullopt;
        }
    }
    if (!have_out || !have_cells) {
        std::cerr << "--out and --cells are required\n";
        return std::nullopt;
    }
    // These caps bound the work: with at most 10,000,000 cells and 10,000 access points per cell,
    // rf_layout's i * k stays below 10^11, far inside uint64_t.
    if (o.cells > 10'000'000 || o.aps_per_cell > 10'000) {
        std::cerr << "too many cells or access points\n";
        return std::nullopt;
    }
    return o;
}

// A float as the double of its shortest decimal text, so the file holds what a float writer
// would write (0.1f as 0.1, not 0.10000000149011612).
double float_value(float f) {
    return std::strtod(fmt::format("{}", f).c_str(), nullptr);
}

double round_to(double v, double step) {
    // Snaps to the nearest multiple of step. For example, round_to(-47.3, 0.5) is round(-94.6) *
    // 0.5 = -47.5; halfway cases go away from zero, as std::round does.
    return std::round(v / step) * step;
}

// Locally administered, unique per id and seed.
std::string bssid_for(uint64_t id, uint64_t seed) {
    // Only the low 40 bits of the multiplied seed are kept, and XOR with one mask per seed maps
    // distinct ids to distinct values. With seed 0 the mask is 0, so id 1 gives 02:00:00:00:00:01.
    const uint64_t mixed = id ^ ((seed * 0x9E3779B97F4A7C15ull) & 0xffffffffffull);
    // Prints the five low bytes of mixed after a fixed first octet of 02, so bits above the 40th
    // never reach the address.
    return fmt::format("02:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (mixed >> 32) & 0xff,
                       (mixed >> 24) & 0xff, (mixed >> 16) & 0xff, (mixed >> 8) & 0xff,
                       mixed & 0xff);
}

// Places cells row by row on a square with side columns: cell i sits in column i % side and row i
// / side. With side 4, cell 9 is at (5, 10) metres.
struct Grid {
    uint64_t side;
    double x(uint64_t i) const { return static_cast<double>(i % side) * kCellSpacingM; }
    double y(uint64_t i) const { return static_cast<double>(i / side) * kCellSpacingM; }
};

// A 32 x 32 grey scene: a tilted brightness ramp with a few blobs, different per cell.
kestrin_core::core::sensor_data::ImageData scene(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    kestrin_core::core::sensor_data::ImageData img;
    img.width = 32;
    img.height = 32;
    img.channels = 1;
    img.pixels.resize(32 * 32);
    // The base level falls in 40..190, and each slope falls in -2..2 grey levels per pixel.
    const double base = 40 + 150 * u(rng);
    const double gx = 4 * (u(rng) - 0.5);
    const double gy = 4 * (u(rng) - 0.5);
    struct Blob {
        double x, y, r, a;
    };
    std::vector<Blob> blobs(3);
    for (auto& b : blobs) {
        // Each blob draws four values in order: centre x and y anywhere in the image, a radius of
        // 2..8 pixels and an amplitude of -60..60, so a blob can brighten or darken.
        b = {32 * u(rng), 32 * u(rng), 2 + 6 * u(rng), 120 * (u(rng) - 0.5)};
    }
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            double v = base + gx * x + gy * y;
            for (const auto& b : blobs) {
                const double d2 = (x - b.x) * (x - b.x) + (y - b.y) * (y - b.y);
                // Gaussian falloff: at distance r from its centre, a blob adds about 0.61 of its
                // amplitude.
                v += b.a * std::exp(-d2 / (2 * b.r * b.r));
            }
            // Rounding and then clamping keeps the value in 0..255 before the narrowing cast,
            // since the ramp plus the blobs can leave that range.
            img.pixels[y * 32 + x] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
        }
    }
    return img;
}

// Draws one scene per cell in cell order and stores the signature compute_signature gives for it,
// next to the cell's grid position and its mean luminance rounded to hundredths.
Json visual_map(const Options& o, const Grid& grid, std::mt19937_64& rng) {
    Json cells = Json::array();
    for (uint64_t i = 0; i < o.cells; ++i) {
        const auto img = scene(rng);
        const auto sig = visual::compute_signature(img);
        Json s = Json::object();
        s["a_hash"] = sig->a_hash;
        s["d_hash"] = sig->d_hash;
        Json ih = Json::array();
        // Histogram floats go through float_value, so the JSON holds their short decimal form.
        for (float v : sig->intensity_hist) {
            ih.push_back(float_value(v));
        }
        Json gh = Json::array();
        for (float v : sig->gradient_hist) {
            gh.push_back(float_value(v));
        }
        s["intensity_hist"] = std::move(ih);
        s["gradient_hist"] = std::move(gh);
        Json c = Json::object();
        c["x"] = grid.x(i);
        c["y"] = grid.y(i);
        c["z"] = 0.0;
        c["sig"] = std::move(s);
        c["avg_luma"] = round_to(*visual::mean_luminance(img), 0.01);
        cells.push_back(std::move(c));
    }
    return cells;
}

// Access points sit along the cell sequence; each cell hears K of the 2K nearest to it, so
// neighbouring cells share access points as real ones do.
std::vector<std::vector<uint64_t>> rf_layout(const Options& o, std::mt19937_64& rng) {
    std::vector<std::vector<uint64_t>> ids(o.cells);
    const uint64_t k = o.aps_per_cell;
    std::vector<uint64_t> window(2 * k);
    for (uint64_t i = 0; i < o.cells; ++i) {
        // Each cell's window starts about k/3 ids after the previous one, so neighbouring windows
        // overlap. With k = 30, cell 0 draws from ids 0..59 and cell 1 from 10..69. With k = 0 the
        // window is empty and every cell gets no ids.
        const uint64_t base = i * k / 3;
        std::iota(window.begin(), window.end(), base);
        // Shuffling the whole window and keeping its first k picks k distinct ids from the 2k, in
        // random order.
        std::shuffle(window.begin(), window.end(), rng);
        ids[i].assign(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return ids;
}

// Writes each cell's access points as a BSSID-to-RSSI object and also hands every value back
// through rssi, indexed like ids, so main can build a scan from the same readings. Each RSSI is
// uniform in -95..-30 dBm, rounded to half a dB.
Json rf_map(const Options& o, const Grid& grid, const std::vector<std::vector<uint64_t>>& ids,
            std::vector<std::vector<double>>& rssi, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(-95.0, -30.0);
    Json cells = Json::array();
    // assign discards anything rssi held, so rssi[i][j] belongs to ids[i][j] after the loop.
    rssi.assign(o.cells, {});
    for (uint64_t i = 0; i < o.cells; ++i) {
        Json wifi = Json::object();
        for (uint64_t id : ids[i]) {
            const double v = round_to(u(rng), 0.5);
            rssi[i].push_back(v);
            wifi[bssid_for(id, o.seed)] = v;
        }
        Json c = Json::object();
        c["x"] = grid.x(i);
        c["y"] = grid.y(i);
        c["z"] = 0.0;
        c["wifi"] = std::move(wifi);
        cells.push_back(std::move(c));
    }
    return cells;
}

Json magnetic_map(const Options& o, const Grid& grid, std::mt19937_64& rng) {
    // Each axis gets independent Gaussian noise with standard deviation 8 around 20, 3 and -44,
    // rounded to hundredths.
    std::normal_distribution<double> noise(0.0, 8.0);
    Json cells = Json::array();
    for (uint64_t i = 0; i < o.cells; ++i) {
        Json c = Json::object();
        c["x"] = grid.x(i);
        c["y"] = grid.y(i);
        c["z"] = 0.0;
        c["bx_ut"] = round_to(20.0 + noise(rng), 0.01);
        c["by_ut"] = round_to(3.0 + noise(rng), 0.01);
        c["bz_ut"] = round_to(-44.0 + noise(rng), 0.01);
        cells.push_back(std::move(c));
    }
    return cells;
}

// Creates the parent directories first, then writes the text byte for byte over any old file. It
// returns false with a message on either failure.
bool write_text(const fs::path& path, const std::string& text) {
    // A bare file name has no parent to create ("scan.json" lands in the working directory).
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
    }
    if (ec) {
        std::cerr << "cannot create " << path.parent_path() << ": " << ec.message() << "\n";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, so a failure to open, to write or to flush is reported here.
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

// Exit code 2 means bad arguments, 1 a failed write or read-back, and 0 success. All random output
// comes from one generator seeded with --seed and drawn in a fixed order: RF layout, visual
// scenes, RF strengths, magnetic noise, then the scan. Reordering these calls changes every file a
// seed produces.
int main(int argc, char** argv) {
    auto opts = parse_args(argc, argv);
    if (!opts) {
        std::cerr << kUsage;
        return 2;
    }
    const Options& o = *opts;
    // side is the smallest square side that holds all cells, and at least 1 so Grid never divides
    // by zero: 10 cells give side 4, and 0 cells give 1.
    const Grid grid{std::max<uint64_t>(
        1, static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(o.cells)))))};
    std::mt19937_64 rng(o.seed);

    // The layout comes first because rf_map and the scan both read ids.
    const auto ids = rf_layout(o, rng);
    std::vector<std::vector<double>> rssi;
    using kestrin_core::core::json_writer::to_pretty;
    // The || chain stops at the first failed write, so later maps are neither built nor written.
    // rf_map fills rssi here, and the scan below reads it.
    if (!write_text(o.out / "visual" / visual::kMapFileName, to_pretty(visual_map(o, grid, rng))) ||
        !write_text(o.out / "rf" / rf::kMapFileName, to_pretty(rf_map(o, grid, ids, rssi, rng))) ||
        !write_text(o.out / "magnetic" / magnetic::kMapFileName,
                    to_pretty(magnetic_map(o, grid, rng)))) {
        return 1;
    }

    if (o.rf_scan) {
        // A scan taken near one cell: its access points with a little noise, in shuffled order.
        Json wifi = Json::array();
        // With no cells there is nothing to pick, so the scan is written with an empty wifi list.
        if (o.cells > 0) {
            const uint64_t target = std::uniform_int_distribution<uint64_t>(0, o.cells - 1)(rng);
            std::normal_distribution<double> noise(0.0, 2.0);
            // order shuffles positions within the cell's list, so the scan holds the same access
            // points as the map cell in a different order.
            std::vector<std::size_t> order(ids[target].size());
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), rng);
            for (std::size_t k : order) {
                Json ap = Json::object();
                ap["bssid"] = bssid_for(ids[target][k], o.seed);
                ap["ssid"] = fmt::format("net-{}", ids[target][k] % 97);
                // Each reading is the map value plus Gaussian noise of standard deviation 2,
                // snapped again to half a dB.
                ap["rssi_dbm"] = round_to(rssi[target][k] + noise(rng), 0.5);
                // The band follows the position k in the cell's list: even positions get 2412 and
                // odd ones 5180.
                ap["frequency_mhz"] = (k % 2 == 0) ? 2412 : 5180;
                wifi.push_back(std::move(ap));
            }
            std::cout << fmt::format("rf scan near cell {} at ({}, {})\n", target, grid.x(target),
                                     grid.y(target));
        }
        Json scan = Json::object();
        scan["wifi"] = std::move(wifi);
        if (!write_text(*o.rf_scan, to_pretty(scan))) {
            return 1;
        }
    }
    // Read the map back through the modules, so a writer/reader mismatch shows here.
    visual::VisualMatcher visual_module;
    rf::RFMatcher rf_module;
    magnetic::MagneticMatcher magnetic_module;
    // Each module loads its own directory. A load failure, or any cell count other than --cells,
    // ends the run.
    if (!visual_module.load_map((o.out / "visual").string()) ||
        !rf_module.load_map((o.out / "rf").string()) ||
        !magnetic_module.load_map((o.out / "magnetic").string()) ||
        visual_module.cells().size() != o.cells || rf_module.cells().size() != o.cells ||
        magnetic_module.cells().size() != o.cells) {
        std::cerr << "the written map does not read back\n";
        return 1;
    }
    // Only a scan with at least one access point is checked, since with no cells or K = 0 it is
    // empty. If the scan fails to parse, the bundle is scored without RF data.
    if (o.rf_scan && o.cells > 0 && o.aps_per_cell > 0) {
        std::ifstream in(*o.rf_scan, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        auto reading = kestrin_core::core::sensor_data::parse_rf_reading(text);
        kestrin_core::core::sensor_data::SensorBundle bundle;
        if (reading) {
            bundle.rf = std::move(reading).value();
        }
        // score gives a cell and a value printed in dB; no candidate means the scan matched
        // nothing, and the run fails.
        auto candidate = rf_module.score(bundle);
        if (!candidate) {
            std::cerr << "the written RF scan matches no cell\n";
            return 1;
        }
        std::cout << fmt::format("rf scan matches ({}, {}) at {:.3f} dB\n",
                                 candidate->first.position.x, candidate->first.position.y,
                                 candidate->second);
    }
    std::cout << fmt::format("wrote {} cells per kind ({} access points per RF cell) to {}\n",
                             o.cells, o.aps_per_cell, o.out.string());
    return 0;
}
