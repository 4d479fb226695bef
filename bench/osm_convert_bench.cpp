// Parse and conversion speed of the OSM download on recorded Overpass answers.
//
//   osm_convert_bench --buildings FILE.json --landmarks FILE.json --center LAT,LON
//                     --radius-km R [--export DIR] [--cache DIR] [--repeat N]
//     reads both answers, parses them and runs the three conversions as the download does
//     (best of N passes, default 5), writes the cache file and the export when asked, and prints
//     the element and cell counts and, last, elements_per_sec=<number>.
//
//   osm_convert_bench --generate DIR --elements N --center LAT,LON --radius-km R [--seed S]
//     writes DIR/buildings.json (N elements: tagged ways and relations, then untagged nodes,
//     like an "out body; >; out skel qt;" answer) and DIR/landmarks.json (N / 10 tagged nodes).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "maps/osm_loader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrin_core::maps::osm_loader;

// Prints why and then both command forms to stderr, and returns 2 so callers can return usage(...)
// as the exit code.
int usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nusage: osm_convert_bench --buildings FILE --landmarks FILE --center LAT,LON "
                 "--radius-km R [--export DIR] [--cache DIR] [--repeat N]\n"
                 "       osm_convert_bench --generate DIR --elements N --center LAT,LON "
                 "--radius-km R [--seed S]\n",
                 why);
    return 2;
}

// Returns the whole file as bytes, or nullopt when it cannot be opened.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// True only when strtod consumed the entire non-empty string: "2.5" passes, while "2.5km" and ""
// fail. out is written even on failure.
bool parse_double(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size();
}

// Splits at the first comma, so "37.77,-122.42" gives both numbers. A missing comma fails, and so
// does "1,2,3", because "2,3" is not a whole number.
bool parse_center(const std::string& s, double& lat, double& lon) {
    auto comma = s.find(',');
    return comma != std::string::npos && parse_double(s.substr(0, comma), lat) &&
           parse_double(s.substr(comma + 1), lon);
}

// Writes two Overpass-style answers with coordinates drawn from one generator seeded with seed, so
// the same arguments give the same files. Only a failure to create dir returns 1.
int generate(const fs::path& dir, uint64_t n, const BoundingBox& box, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> lat(box.min_lat, box.max_lat);
    std::uniform_real_distribution<double> lon(box.min_lon, box.max_lon);
    const char* materials[] = {"brick", "concrete", "wood", "glass", "stone"};
    const char* kinds[] = {"yes", "house", "apartments", "commercial", "retail"};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    // Buildings: a fifth are ways and relations with tags, the rest their nodes.
    std::string out;
    out.reserve(n * 90);
    out += "{\"version\":0.6,\"generator\":\"osm_convert_bench\",\"elements\":[\n";
    // With n = 10, elements 0 and 1 are the tagged ways and relations, and elements 2..9 are
    // nodes.
    const uint64_t ways = n / 5;
    for (uint64_t i = 0; i < n; ++i) {
        if (i > 0) {
            out += ",\n";
        }
        if (i < ways) {
            // Every fiftieth tagged element, starting with the first, is a relation.
            const bool relation = i % 50 == 0;
            // Each way lists four node ids starting at 5000000000 + 4 * i, and the last repeats
            // the first to close the ring.
            out += fmt::format(
                R"({{"type":"{}","id":{},"nodes":[{},{},{},{}],"tags":{{"building":"{}")",
                relation ? "relation" : "way", 100000000 + i, 5000000000 + 4 * i,
                5000000001 + 4 * i, 5000000002 + 4 * i, 5000000000 + 4 * i, kinds[i % 5]);
            // Material tags rotate by i % 3: the building:material key, the plain material key, or
            // none. For i = 4 that is material with materials[1], concrete.
            if (i % 3 == 0) {
                out += fmt::format(R"(,"building:material":"{}")", materials[i % 5]);
            } else if (i % 3 == 1) {
                out += fmt::format(R"(,"material":"{}")", materials[(i + 2) % 5]);
            }
            out += "}}";
        } else {
            // Each node draws its latitude and then its longitude from the box, written with seven
            // decimals.
            out += fmt::format(R"({{"type":"node","id":{},"lat":{:.7f},"lon":{:.7f}}})",
                               5000000000 + i, lat(rng), lon(rng));
        }
    }
    out += "\n]}\n";
    std::ofstream(dir / "buildings.json", std::ios::binary) << out;
    // Landmarks: tagged nodes.
    const char* landmark_tags[] = {R"("tourism":"museum","amenity":"cafe")",
                                   R"("historic":"monument")", R"("amenity":"restaurant")",
                                   R"("leisure":"park")"};
    out.clear();
    out += "{\"version\":0.6,\"generator\":\"osm_convert_bench\",\"elements\":[\n";
    // There are n / 10 landmarks, cycling through the four tag sets and named by index. Their
    // coordinates continue the same random sequence after the buildings.
    for (uint64_t i = 0; i < n / 10; ++i) {
        if (i > 0) {
            out += ",\n";
        }
        out += fmt::format(
            R"({{"type":"node","id":{},"lat":{:.7f},"lon":{:.7f},"tags":{{{},"name":"Place {}"}}}})",
            7000000000 + i, lat(rng), lon(rng), landmark_tags[i % 4], i);
    }
    out += "\n]}\n";
    std::ofstream(dir / "landmarks.json", std::ios::binary) << out;
    std::printf("buildings=%s\nlandmarks=%s\n", (dir / "buildings.json").c_str(),
                (dir / "landmarks.json").c_str());
    return 0;
}

}  // namespace

// Every argument must be a "--key value" pair, stored under the key without its dashes; a later
// pair overwrites an earlier one. --center and --radius-km are required in both modes because both
// need the box.
int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) {
            return usage(("bad argument: " + key).c_str());
        }
        args[key.substr(2)] = argv[++i];
    }
    double lat = 0.0;
    double lon = 0.0;
    double radius = 0.0;
    if (!args.count("center") || !parse_center(args["center"], lat, lon)) {
        return usage("--center LAT,LON is required");
    }
    if (!args.count("radius-km") || !parse_double(args["radius-km"], radius)) {
        return usage("--radius-km R is required");
    }
    const BoundingBox box = BoundingBox::from_center(lat, lon, radius);

    if (args.count("generate")) {
        double n = 0;
        // Numbers are read as doubles and truncated when cast, so --elements 2.7 writes 2
        // elements; negative counts are refused.
        if (!args.count("elements") || !parse_double(args["elements"], n) || n < 0) {
            return usage("--elements N is required with --generate");
        }
        double seed = 1;
        if (args.count("seed") && !parse_double(args["seed"], seed)) {
            return usage("bad --seed");
        }
        return generate(args["generate"], static_cast<uint64_t>(n), box,
                        static_cast<uint64_t>(seed));
    }

    if (!args.count("buildings") || !args.count("landmarks")) {
        return usage("--buildings and --landmarks are required");
    }
    auto buildings_text = read_text(args["buildings"]);
    auto landmarks_text = read_text(args["landmarks"]);
    if (!buildings_text || !landmarks_text) {
        return usage("cannot read an answer file");
    }
    double repeat = 5;
    // A fractional repeat is truncated too, so 2.9 gives two passes.
    if (args.count("repeat") && (!parse_double(args["repeat"], repeat) || repeat < 1)) {
        return usage("bad --repeat");
    }

    OsmMapData data;
    uint64_t elements = 0;
    uint64_t building_count = 0;
    uint64_t landmark_count = 0;
    double best = 1e300;
    double best_parse = 0.0;
    // Each pass repeats the full parse and the three conversions from the raw text. The timing
    // covers both, and t1 splits off the parse.
    for (int pass = 0; pass < static_cast<int>(repeat); ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        auto buildings = parse_overpass_response(*buildings_text);
        auto landmarks = parse_overpass_response(*landmarks_text);
        if (!buildings || !landmarks) {
            std::fprintf(stderr, "not an Overpass answer: %s\n",
                         (!buildings ? buildings.error() : landmarks.error()).c_str());
            return 1;
        }
        const auto t1 = std::chrono::steady_clock::now();
        OsmMapData d;
        d.visual_cells =
            OsmMapLoader::convert_to_visual_cells(buildings->elements, landmarks->elements, box);
        d.rf_cells = OsmMapLoader::convert_to_rf_cells(buildings->elements, box);
        d.magnetic_cells = OsmMapLoader::convert_to_magnetic_cells(buildings->elements, box);
        const auto t2 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(t2 - t0).count();
        // best_parse comes from the same pass as best, so best - best_parse is that pass's
        // conversion time.
        if (seconds < best) {
            best = seconds;
            best_parse = std::chrono::duration<double>(t1 - t0).count();
        }
        building_count = buildings->elements.size();
        landmark_count = landmarks->elements.size();
        elements = building_count + landmark_count;
        // The data of the last pass is kept for the cache and export steps.
        data = std::move(d);
    }

    // Built with the same box whose cache_file_name is printed below; it serves only the cache and
    // export steps.
    OsmMapLoader loader(OsmMapConfig{std::string(kDefaultOverpassUrl), std::nullopt, box});
    if (args.count("cache")) {
        if (auto saved = loader.save_to_cache(args["cache"], data); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().c_str());
            return 1;
        }
        std::printf("cache_file=%s\n", (fs::path(args["cache"]) / cache_file_name(box)).c_str());
    }
    if (args.count("export")) {
        if (auto exported = loader.export_to_map_directory(data, args["export"]); !exported) {
            std::fprintf(stderr, "%s\n", exported.error().c_str());
            return 1;
        }
        std::printf("export_dir=%s\n", args["export"].c_str());
    }
    std::printf("buildings_elements=%llu\nlandmarks_elements=%llu\n",
                static_cast<unsigned long long>(building_count),
                static_cast<unsigned long long>(landmark_count));
    std::printf("visual_cells=%zu\nrf_cells=%zu\nmagnetic_cells=%zu\n", data.visual_cells.size(),
                data.rf_cells.size(), data.magnetic_cells.size());
    std::printf("parse_seconds=%.6f\nconvert_seconds=%.6f\n", best_parse, best - best_parse);
    // The rate counts both answers' elements over the best total time, and the 1e-9 floor avoids
    // dividing by zero. For example, 1,100,000 elements in 0.5 s print 2200000.
    std::printf("elements_per_sec=%.0f\n", static_cast<double>(elements) / std::max(best, 1e-9));
    return 0;
}
