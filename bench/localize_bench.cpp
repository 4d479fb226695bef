// Times what one localization run does (update_config, load_maps, localize) on a map directory:
//   localize_bench --maps DIR [--image FILE.png] [--rf SCAN.json] [--magnetic BX,BY,BZ]
//                  [--fusion weighted|ekf|pf] [--particles N] [--runs N]
// Prints the last run's pose and module scores, the median ms of each phase, the first run of
// the process apart (its total ms and its minor page faults, against the steady median of the
// later runs and the map's size in 4 KiB pages) and, last, total_ms_median=<ms>. Diagnostics
// (bare simdjson parse of the same files, map bytes, peak memory) go to standard error. Every
// input is read as the program reads it: only regular files, so a named pipe or a device among
// the map files is skipped with a line on standard error instead of blocking the run.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/file_io.hpp"
#include "core/logging.hpp"
#include "core/sensor_data.hpp"
#include "core/service.hpp"
#include "gui/image_loader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrin_core;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    "usage: localize_bench --maps DIR [--image FILE.png] [--rf SCAN.json] "
    "[--magnetic BX,BY,BZ] [--fusion weighted|ekf|pf] [--particles N] [--runs N]\n";

struct Options {
    fs::path maps;
    std::optional<fs::path> image;
    std::optional<fs::path> rf;
    std::optional<std::array<double, 3>> magnetic;
    fusion::FusionType fusion = fusion::FusionType::WeightedAverage;
    uint64_t particles = 100;
    uint64_t runs = 10;
};

std::optional<uint64_t> parse_count(std::string_view text) {
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> parse_number(std::string_view text) {
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::optional<std::array<double, 3>> parse_vector(std::string_view text) {
    std::array<double, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        const size_t comma = text.find(',');
        if ((i < 2) == (comma == std::string_view::npos)) {
            return std::nullopt;
        }
        auto v = parse_number(text.substr(0, comma));
        if (!v) {
            return std::nullopt;
        }
        out[i] = *v;
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return out;
}

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    bool have_maps = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "missing value for " << arg << "\n";
            return std::nullopt;
        }
        const std::string_view value = argv[++i];
        if (arg == "--maps") {
            o.maps = fs::path(value);
            have_maps = true;
        } else if (arg == "--image") {
            o.image = fs::path(value);
        } else if (arg == "--rf") {
            o.rf = fs::path(value);
        } else if (arg == "--magnetic") {
            o.magnetic = parse_vector(value);
            if (!o.magnetic) {
                std::cerr << "--magnetic wants three numbers BX,BY,BZ: " << value << "\n";
                return std::nullopt;
            }
        } else if (arg == "--fusion") {
            if (value == "weighted") {
                o.fusion = fusion::FusionType::WeightedAverage;
            } else if (value == "ekf") {
                o.fusion = fusion::FusionType::EKF;
            } else if (value == "pf") {
                o.fusion = fusion::FusionType::ParticleFilter;
            } else {
                std::cerr << "--fusion is weighted, ekf or pf: " << value << "\n";
                return std::nullopt;
            }
        } else if (arg == "--particles" || arg == "--runs") {
            auto n = parse_count(value);
            if (!n || (arg == "--runs" && *n == 0)) {
                std::cerr << "not a positive whole number for " << arg << ": " << value << "\n";
                return std::nullopt;
            }
            (arg == "--runs" ? o.runs : o.particles) = *n;
        } else {
            std::cerr << "unknown option " << arg << "\n";
            return std::nullopt;
        }
    }
    if (!have_maps) {
        std::cerr << "--maps is required\n";
        return std::nullopt;
    }
    return o;
}

// A number as the rest of the tooling prints it: shortest round-trip digits, never in exponent
// form (3.0 as "3").
std::string plain(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return ec == std::errc{} ? std::string(buf, end) : fmt::format("{}", v);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// A cell file's bytes, read through the program's own input reader with simdjson's padding
// after them, so that the parser reads them in place. None for a missing file (a map may lack a
// kind); an error for one that cannot be read.
Result<std::optional<std::string>, std::string> load_cell_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        return std::optional<std::string>();
    }
    auto text =
        core::file_io::read_file(path, core::file_io::kMaxMapFileBytes, simdjson::SIMDJSON_PADDING);
    if (!text) {
        return err(std::move(text).error());
    }
    return std::optional<std::string>(std::move(text).value());
}

constexpr std::array<const char*, 3> kCellFiles = {"visual/visual_map.json", "rf/rf_map.json",
                                                   "magnetic/magnetic_map.json"};

// The reference cost: reading each cell file and parsing it with simdjson's DOM parser, and
// nothing else. The parser is reused, as a warm parser is simdjson's best case. A file that
// cannot be read is skipped, and said once (`report`).
double bare_parse_ms(simdjson::dom::parser& parser, const fs::path& maps, uint64_t& bytes,
                     bool report) {
    bytes = 0;
    const auto start = Clock::now();
    for (const char* rel : kCellFiles) {
        auto loaded = load_cell_file(maps / rel);
        if (!loaded) {
            if (report) {
                std::cerr << "baseline skips " << (maps / rel).string() << ": " << loaded.error()
                          << "\n";
            }
            continue;
        }
        if (!loaded.value()) {
            continue;
        }
        const std::string& text = *loaded.value();
        bytes += text.size();
        simdjson::dom::element doc;
        if (parser.parse(text).get(doc) != simdjson::SUCCESS) {
            std::cerr << "simdjson could not parse " << (maps / rel).string() << "\n";
        }
    }
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_args(argc, argv);
    if (!parsed) {
        std::cerr << kUsage;
        return 2;
    }
    const Options& o = *parsed;

    // A real run has its metrics set up; the logger stays off so that only the engine is timed.
    (void)core::logging::init_metrics();

    core::sensor_data::SensorBundle bundle;
    bundle.timestamp = std::chrono::system_clock::now();
    if (o.image) {
        const auto start = Clock::now();
        auto decoded = gui::image_loader::decode_image_file(*o.image, 3);
        if (!decoded) {
            std::cerr << "Failed to load image: " << decoded.error() << "\n";
            return 1;
        }
        core::sensor_data::ImageData image;
        image.width = decoded->width;
        image.height = decoded->height;
        image.channels = 3;
        image.pixels = std::move(decoded->pixels);
        image.timestamp = std::chrono::system_clock::now();
        bundle.image = std::move(image);
        std::cerr << fmt::format("image decode_ms={:.3f} ({}x{})\n", ms_since(start),
                                 bundle.image->width, bundle.image->height);
    }
    if (o.rf) {
        auto text = core::file_io::read_file(*o.rf, core::file_io::kMaxScanFileBytes);
        if (!text) {
            std::cerr << "cannot read " << o.rf->string() << ": " << text.error() << "\n";
            return 1;
        }
        auto scan = core::sensor_data::parse_rf_reading(text.value());
        if (!scan) {
            std::cerr << "bad RF scan " << o.rf->string() << ": " << scan.error() << "\n";
            return 1;
        }
        bundle.rf = std::move(scan).value();
    }
    if (o.magnetic) {
        bundle.magnetic = core::sensor_data::MagneticReading{(*o.magnetic)[0], (*o.magnetic)[1],
                                                             (*o.magnetic)[2], bundle.timestamp};
    }

    core::service::ServiceConfig config;
    config.fusion_type = o.fusion;
    config.particle_count = o.particles;
    auto created = core::service::LocalizationService::create(config);
    if (!created) {
        std::cerr << created.error().display() << "\n";
        return 1;
    }
    auto service = std::move(created).value();

    std::vector<double> load_ms, score_ms, fuse_ms, total_ms;
    std::vector<long> run_faults;
    std::optional<core::service::LocalizationResult> last;
    for (uint64_t run = 0; run < o.runs; ++run) {
        const long faults_before = minor_faults();
        const auto run_start = Clock::now();
        (void)service.update_config(config);
        const auto load_start = Clock::now();
        auto loaded = service.load_maps(o.maps);
        load_ms.push_back(ms_since(load_start));
        if (!loaded.ok() && run == 0) {
            std::cerr << loaded.error().display() << "\n";
        }
        auto result = service.localize(bundle);
        total_ms.push_back(ms_since(run_start));
        run_faults.push_back(minor_faults() - faults_before);
        score_ms.push_back(service.localizer().last_timings().score_ms);
        fuse_ms.push_back(service.localizer().last_timings().fuse_ms);
        if (!result) {
            std::cerr << result.error().display() << "\n";
            return 1;
        }
        last = std::move(result).value();
    }

    if (last->pose) {
        fmt::print("pose={},{},{} quality={}\n", plain(last->pose->position.x),
                   plain(last->pose->position.y), plain(last->pose->position.z),
                   core::types::to_string(last->quality));
    } else {
        fmt::print("pose=none quality={}\n", core::types::to_string(last->quality));
    }
    for (const auto& s : last->module_scores) {
        fmt::print("score {}={}\n", s.module_kind, plain(s.score));
    }
    fmt::print("phase load median_ms={:.3f}\n", median(load_ms));
    fmt::print("phase score median_ms={:.3f}\n", median(score_ms));
    fmt::print("phase fuse median_ms={:.3f}\n", median(fuse_ms));
    fmt::print("phase total median_ms={:.3f}\n", median(total_ms));

    // Peak memory of the runs themselves, before the baseline parser adds its own buffers.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long runs_peak_kb = usage.ru_maxrss;

    std::vector<double> parse_ms;
    uint64_t map_bytes = 0;
    simdjson::dom::parser parser;
    (void)bare_parse_ms(parser, o.maps, map_bytes, true);  // warm-up: buffers and page cache
    for (uint64_t run = 0; run < o.runs; ++run) {
        parse_ms.push_back(bare_parse_ms(parser, o.maps, map_bytes, false));
    }
    std::cerr << "load_ms per run:";
    for (double ms : load_ms) {
        std::cerr << fmt::format(" {:.1f}", ms);
    }
    std::cerr << "\nminor page faults per run:";
    for (long f : run_faults) {
        std::cerr << ' ' << f;
    }
    std::cerr << "\n";

    // The first run of a fresh process against the runs after it (all of them when only one).
    const std::vector<double> later(total_ms.size() > 1 ? total_ms.begin() + 1 : total_ms.begin(),
                                    total_ms.end());
    const double steady_ms = median(later);
    const double map_pages = std::max(static_cast<double>(map_bytes) / 4096.0, 1.0);
    fmt::print("first run total_ms={:.3f} steady_median_ms={:.3f} first_over_steady={:.2f}\n",
               total_ms.front(), steady_ms, total_ms.front() / std::max(steady_ms, 1e-9));
    fmt::print("first run minor_faults={} map_pages={:.0f} faults_over_map_pages={:.2f}\n",
               run_faults.front(), map_pages, static_cast<double>(run_faults.front()) / map_pages);
    std::cerr << fmt::format(
        "baseline simdjson_parse_ms_median={:.3f} load_over_parse={:.2f} map_bytes={} "
        "runs_peak_rss_kb={} rss_over_map_bytes={:.2f}\n",
        median(parse_ms), median(load_ms) / std::max(median(parse_ms), 1e-9), map_bytes,
        runs_peak_kb,
        static_cast<double>(runs_peak_kb) * 1024.0 / std::max<double>(map_bytes, 1.0));

    fmt::print("total_ms_median={:.3f}\n", median(total_ms));
    std::fflush(stdout);
    return 0;
}
