/*
 * Fetches buildings and landmarks inside a latitude/longitude box from an Overpass endpoint, turns
 * them into visual, RF-density and magnetic cell lists in a metre frame centred on the box, and
 * stores the result. download_map runs the sequence in order: an optional cache probe, the
 * buildings query, the landmarks query, the three conversions, then an optional cache write. The
 * cache holds the to_json form under a file name derived from the configured box.
 * export_to_map_directory writes a different per-kind layout into a timestamped region folder that
 * is built under a hidden name and renamed into place once whole. OsmTags packs an element's tags
 * into one byte string, and the JSON decoder at the end fills it while rejecting duplicate keys.
 */
#include "maps/osm_loader.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <simdjson.h>

#include "core/file_io.hpp"
#include "core/http.hpp"
#include "core/log.hpp"

namespace kestrin_core::maps::osm_loader {

constexpr std::string_view kLogTarget = "kestrin_core::maps::osm_loader";

namespace {

// One degree is taken as 111 km on both axes; longitude differences are not scaled by the cosine
// of latitude anywhere in this file's metre conversions.
constexpr double kMetresPerDegree = 111000.0;
// Side of one RF square in metres; with kMetresPerDegree one square spans about 0.0009 degree.
constexpr double kRfSquareM = 100.0;
// Per-request limit handed to each HTTP client built in execute_overpass_query.
constexpr auto kRequestTimeout = std::chrono::seconds(60);
// Above this many squares the RF counts are kept sparse (sorted keys) instead of in a dense
// table; the result is the same, only memory differs (a whole-world box would need 10^11).
constexpr uint64_t kDenseGridLimit = uint64_t{1} << 23;

using core::json_writer::Json;

using core::file_io::os_error_text;

// The cache file as UTF-8 text; a pipe, a device or a file above the cache bound is refused.
Result<std::string, std::string> read_whole_text(const std::filesystem::path& path) {
    // The size bound is enforced by read_file itself; on failure its error text is returned
    // unchanged.
    auto out = core::file_io::read_file(path, core::file_io::kMaxCacheFileBytes);
    if (!out) {
        return out;
    }
    // Checked here so that a binary or mangled cache file fails as a read error before
    // parse_map_data sees it.
    if (!simdjson::validate_utf8(out->data(), out->size())) {
        return err(std::string("stream did not contain valid UTF-8"));
    }
    return out;
}

// create_directories reports no error when the folder already exists, so repeated saves into the
// same directory succeed.
Result<void, std::string> make_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return err(fmt::format("{} (os error {})", ec.message(), ec.value()));
    }
    return {};
}

// A float rounded toward zero to an index; negative and not-a-number give 0, too large saturates.
uint64_t to_index(double v) {
    // Written as `!(v > 0.0)` so that NaN, which fails every comparison, lands here together with
    // zero and negatives.
    if (!(v > 0.0)) {
        return 0;
    }
    // This is 2^64, the first value a uint64_t cannot hold; converting it or anything larger is
    // undefined behaviour, so those cases saturate instead.
    if (v >= 18446744073709551616.0) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(v);
}

struct LocalFrame {
    double center_lat;
    double center_lon;
    explicit LocalFrame(const BoundingBox& box)
        : center_lat(box.center_lat()), center_lon(box.center_lon()) {}
    double x(double lon) const { return (lon - center_lon) * kMetresPerDegree; }
    double y(double lat) const { return (lat - center_lat) * kMetresPerDegree; }
};

// JSON has no literal for NaN or infinity, so such coordinates are written as null.
Json number_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

// Elements without an id are written with a null osm_id.
Json osm_id_json(const std::optional<uint64_t>& id) {
    return id ? Json(*id) : Json(nullptr);
}

}  // namespace

// ---- box and queries ----

std::string plain_number(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v < 0 ? "-inf" : "inf";
    }
    // Fixed notation with the fewest digits that read back as the same value.
    char buf[512];
    // The longest fixed form of a double, a tiny subnormal such as 5e-324, is about 330
    // characters, so 512 bytes always suffice and res.ptr marks the end of the text.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

// Example: radius 1 km at latitude 60 gives d_lat ≈ 0.00901 and, with cos 60° = 0.5, d_lon ≈
// 0.01802, so the box spans about 0.018 by 0.036 degrees.
BoundingBox BoundingBox::from_center(double latitude, double longitude, double radius_km) {
    // 1. Half-height and half-width in degrees; the cosine floor keeps the width finite.
    const double d_lat = radius_km / 111.0;
    // The constant is pi/180, turning degrees into radians for cos; the 0.01 floor caps d_lon at
    // radius_km / 1.11 and takes effect beyond about 89.4 degrees of latitude.
    const double d_lon =
        radius_km / (111.0 * std::fmax(std::cos(latitude * 0.017453292519943295), 0.01));
    // 2. Corners, raised to the lower bound first (which also catches not-a-number), then
    //    lowered to the upper one. No wrapping at the antimeridian.
    auto clamp = [](double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); };
    BoundingBox box;
    box.min_lat = clamp(latitude - d_lat, -90.0, 90.0);
    box.min_lon = clamp(longitude - d_lon, -180.0, 180.0);
    box.max_lat = clamp(latitude + d_lat, -90.0, 90.0);
    box.max_lon = clamp(longitude + d_lon, -180.0, 180.0);
    return box;
}

std::string BoundingBox::debug() const {
    // Whole numbers get ".0", so 51 prints as "51.0"; NaN and the infinities keep the spelling
    // plain_number gives them.
    auto f = [](double v) {
        std::string s = plain_number(v);
        if (std::isfinite(v) && s.find('.') == std::string::npos) {
            s += ".0";
        }
        return s;
    };
    return fmt::format("BoundingBox {{ min_lat: {}, min_lon: {}, max_lat: {}, max_lon: {} }}",
                       f(min_lat), f(min_lon), f(max_lat), f(max_lon));
}

// South, west, north, east, separated by commas, which is the bbox order Overpass QL expects;
// buildings_query and landmarks_query splice it in unchanged.
std::string BoundingBox::box_text() const {
    return fmt::format("{},{},{},{}", plain_number(min_lat), plain_number(min_lon),
                       plain_number(max_lat), plain_number(max_lon));
}

std::string buildings_query(const BoundingBox& box) {
    const std::string b = box.box_text();
    // Ways and relations tagged building are printed with "out body"; ">" then recurses down to
    // their member nodes, which "out skel qt" prints with coordinates only. The server-side
    // timeout is 25 seconds.
    return fmt::format(
        "[out:json][timeout:25];\n(\n  way[\"building\"]({});\n  relation[\"building\"]({});\n);"
        "\nout body;\n>;\nout skel qt;\n",
        b, b);
}

std::string landmarks_query(const BoundingBox& box) {
    const std::string b = box.box_text();
    // Only nodes are requested; a node carrying several of the four keys appears once, because the
    // union is a set.
    return fmt::format(
        "[out:json][timeout:25];\n(\n  node[\"tourism\"]({});\n  node[\"historic\"]({});\n  "
        "node[\"amenity\"]({});\n  node[\"leisure\"]({});\n);\nout body;\n",
        b, b, b, b);
}

// ---- answer ----

namespace {
// Layout of OsmTags: per pair, u32 key length, key bytes, u32 value length, value bytes.
uint32_t read_u32(const char* p) {
    // memcpy is used because lengths sit at arbitrary byte offsets in the string; the bytes are in
    // host order, matching put_u32.
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void put_u32(std::string& out, std::size_t v) {
    // Lengths are stored as 32 bits, the width read_u32 expects back.
    const auto u = static_cast<uint32_t>(v);
    out.append(reinterpret_cast<const char*>(&u), sizeof u);
}

template <class F>
void for_each_tag(const std::string& data, F&& f) {
    const char* p = data.data();
    const char* end = p + data.size();
    while (p < end) {
        const uint32_t klen = read_u32(p);
        std::string_view key(p + 4, klen);
        p += 4 + klen;
        const uint32_t vlen = read_u32(p);
        std::string_view value(p + 4, vlen);
        p += 4 + vlen;
        if (!f(key, value)) {
            return;
        }
    }
}
}  // namespace

// A key repeated in the list keeps its first value, because insert refuses the later ones.
OsmTags::OsmTags(std::initializer_list<std::pair<std::string_view, std::string_view>> tags) {
    for (const auto& [k, v] : tags) {
        insert(k, v);
    }
}

// A linear scan over the packed bytes, so each lookup costs time proportional to all stored tags;
// the first match wins.
std::optional<std::string_view> OsmTags::find(std::string_view key) const {
    std::optional<std::string_view> found;
    for_each_tag(data_, [&](std::string_view k, std::string_view v) {
        if (k == key) {
            found = v;
            return false;
        }
        return true;
    });
    return found;
}

// Every insert scans all earlier pairs, so filling n tags this way is quadratic; this is why the
// decoder uses it only for small objects.
bool OsmTags::insert(std::string_view key, std::string_view value) {
    if (find(key)) {
        return false;
    }
    append_unchecked(key, value);
    return true;
}

// No duplicate check is made here, so the caller must guarantee unique keys or check them
// afterwards, as the decoder does.
void OsmTags::append_unchecked(std::string_view key, std::string_view value) {
    put_u32(data_, key.size());
    data_.append(key);
    put_u32(data_, value.size());
    data_.append(value);
    ++count_;
}

// The views point into data_, so they stay valid only until the next append, which can reallocate
// the string.
std::vector<std::pair<std::string_view, std::string_view>> OsmTags::entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(count_);
    for_each_tag(data_, [&](std::string_view k, std::string_view v) {
        out.emplace_back(k, v);
        return true;
    });
    return out;
}

Result<OverpassResponse, std::string> parse_overpass_response(std::string_view text) {
    return core::json_reader::parse<OverpassResponse>(text);
}

// ---- JSON form of the converted cells ----

Json to_json(const OsmMapData& data) {
    // One array per cell kind under fixed keys; parse_map_data reads this same form back when a
    // cache file is loaded.
    Json visual = Json::array();
    for (const auto& c : data.visual_cells) {
        Json o = Json::object();
        o["x"] = number_or_null(c.x);
        o["y"] = number_or_null(c.y);
        o["z"] = number_or_null(c.z);
        o["feature_type"] = c.feature_type;
        o["osm_id"] = osm_id_json(c.osm_id);
        visual.push_back(std::move(o));
    }
    Json rf = Json::array();
    for (const auto& c : data.rf_cells) {
        Json o = Json::object();
        o["x"] = number_or_null(c.x);
        o["y"] = number_or_null(c.y);
        o["z"] = number_or_null(c.z);
        o["density"] = number_or_null(c.density);
        rf.push_back(std::move(o));
    }
    Json magnetic = Json::array();
    for (const auto& c : data.magnetic_cells) {
        Json o = Json::object();
        o["x"] = number_or_null(c.x);
        o["y"] = number_or_null(c.y);
        o["z"] = number_or_null(c.z);
        o["material_type"] = c.material_type;
        magnetic.push_back(std::move(o));
    }
    Json out = Json::object();
    out["visual_cells"] = std::move(visual);
    out["rf_cells"] = std::move(rf);
    out["magnetic_cells"] = std::move(magnetic);
    return out;
}

std::string to_pretty_json(const OsmMapData& data) {
    return core::json_writer::to_pretty(to_json(data));
}

std::string to_compact_json(const OsmMapData& data) {
    return core::json_writer::to_compact(to_json(data));
}

Result<OsmMapData, std::string> parse_map_data(std::string_view text) {
    return core::json_reader::parse<OsmMapData>(text);
}

// Four decimals is about 11 m, so boxes whose corners agree after rounding share one file; for
// example, min_lat 51.50001 and 51.50004 both give "51.5000".
std::string cache_file_name(const BoundingBox& box) {
    return fmt::format("osm_map_{:.4f}_{:.4f}_{:.4f}_{:.4f}.json", box.min_lat, box.min_lon,
                       box.max_lat, box.max_lon);
}

// ---- conversions ----

std::vector<VisualCell> OsmMapLoader::convert_to_visual_cells(const Elements& buildings,
                                                              const Elements& landmarks,
                                                              const BoundingBox& box) {
    // Building cells come first, then landmark cells, all in one list; every z is 0.
    const LocalFrame frame(box);
    std::vector<VisualCell> cells;
    cells.reserve(buildings.size() + landmarks.size());
    // 1. Buildings: their own point, else the mean of their geometry, else nothing.
    for (const auto& e : buildings) {
        double lat = 0.0;
        double lon = 0.0;
        if (e.lat && e.lon) {
            lat = *e.lat;
            lon = *e.lon;
        } else if (e.geometry && !e.geometry->empty()) {
            double sum_lat = 0.0;
            double sum_lon = 0.0;
            for (const auto& n : *e.geometry) {
                sum_lat += n.lat;
                sum_lon += n.lon;
            }
            const auto count = static_cast<double>(e.geometry->size());
            lat = sum_lat / count;
            lon = sum_lon / count;
        } else {
            // An element with neither a point nor geometry is dropped, so the visual list can hold
            // fewer building cells than there were building elements.
            continue;
        }
        cells.push_back(VisualCell{frame.x(lon), frame.y(lat), 0.0, "building", e.id});
    }
    // 2. Landmarks: only with their own point; the first of tourism, historic, amenity names
    //    the feature ("leisure" is not consulted).
    for (const auto& e : landmarks) {
        if (!e.lat || !e.lon) {
            continue;
        }
        auto kind = e.tag("tourism");
        if (!kind) {
            kind = e.tag("historic");
        }
        if (!kind) {
            kind = e.tag("amenity");
        }
        // A landmark with none of the three tags is labelled "landmark".
        cells.push_back(VisualCell{frame.x(*e.lon), frame.y(*e.lat), 0.0,
                                   std::string(kind.value_or("landmark")), e.id});
    }
    return cells;
}

std::vector<RfCell> OsmMapLoader::convert_to_rf_cells(const Elements& buildings,
                                                      const BoundingBox& box) {
    const double center_lat = box.center_lat();
    const double center_lon = box.center_lon();
    // 1. Grid of 100 m squares, row 0 at the southern edge, column 0 at the western edge.
    const uint64_t cols =
        to_index(std::ceil((box.max_lon - box.min_lon) * kMetresPerDegree / kRfSquareM));
    const uint64_t rows =
        to_index(std::ceil((box.max_lat - box.min_lat) * kMetresPerDegree / kRfSquareM));
    std::vector<RfCell> cells;
    // A box that is empty, inverted (max below min) or has NaN corners yields zero rows or columns
    // through to_index, and so no cells.
    if (rows == 0 || cols == 0) {
        return cells;
    }
    // The centre of a square is placed half a square past its edge and shifted into the frame; for
    // example, column 4 of a 0.01-degree-wide box gives x = -555 + 450 = -105 m.
    auto cell_at = [&](uint64_t row, uint64_t col, uint64_t count) {
        return RfCell{
            (box.min_lon + ((static_cast<double>(col) + 0.5) * kRfSquareM) / kMetresPerDegree -
             center_lon) *
                kMetresPerDegree,
            (box.min_lat + ((static_cast<double>(row) + 0.5) * kRfSquareM) / kMetresPerDegree -
             center_lat) *
                kMetresPerDegree,
            0.0, static_cast<double>(count)};
    };
    // 2. Each building element counts in the square of its point (the centre for a missing
    //    coordinate); points beyond the last row or column are not counted.
    auto square_of = [&](const OsmElement& e, uint64_t& row, uint64_t& col) {
        const double lat = e.lat.value_or(center_lat);
        const double lon = e.lon.value_or(center_lon);
        // to_index truncates and turns negatives into 0, so a point south or west of the box is
        // counted in row or column 0 rather than dropped.
        row = to_index((lat - box.min_lat) * kMetresPerDegree / kRfSquareM);
        col = to_index((lon - box.min_lon) * kMetresPerDegree / kRfSquareM);
        return row < rows && col < cols;
    };
    // 3. Squares with a count, row by row from the south, west to east within a row.
    if (rows <= kDenseGridLimit / cols) {
        std::vector<uint32_t> grid(rows * cols, 0);
        for (const auto& e : buildings) {
            uint64_t row = 0;
            uint64_t col = 0;
            if (square_of(e, row, col)) {
                ++grid[row * cols + col];
            }
        }
        for (uint64_t row = 0; row < rows; ++row) {
            const uint32_t* line = grid.data() + row * cols;
            for (uint64_t col = 0; col < cols; ++col) {
                if (line[col] != 0) {
                    cells.push_back(cell_at(row, col, line[col]));
                }
            }
        }
        return cells;
    }
    // Sparse path: it stores one key per counted building, so memory follows the number of
    // buildings rather than the box area.
    std::vector<std::pair<uint64_t, uint64_t>> keys;
    keys.reserve(buildings.size());
    for (const auto& e : buildings) {
        uint64_t row = 0;
        uint64_t col = 0;
        if (square_of(e, row, col)) {
            keys.emplace_back(row, col);
        }
    }
    // The lexicographic sort on (row, col) gives the same order as the dense row-by-row scan, so
    // both paths return identical lists.
    std::sort(keys.begin(), keys.end());
    // Each run of equal keys is one square, and the run length j - i is its building count.
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i;
        while (j < keys.size() && keys[j] == keys[i]) {
            ++j;
        }
        cells.push_back(cell_at(keys[i].first, keys[i].second, j - i));
        i = j;
    }
    return cells;
}

// One cell per building element with no skips; a missing coordinate puts the cell at the box
// centre (0, 0), and geometry is not averaged here as it is for visual cells.
std::vector<MagneticCell> OsmMapLoader::convert_to_magnetic_cells(const Elements& buildings,
                                                                  const BoundingBox& box) {
    const LocalFrame frame(box);
    std::vector<MagneticCell> cells;
    cells.reserve(buildings.size());
    for (const auto& e : buildings) {
        const double lat = e.lat.value_or(frame.center_lat);
        const double lon = e.lon.value_or(frame.center_lon);
        // "building:material" is preferred over "material"; "unknown" is used when neither tag is
        // present.
        auto material = e.tag("building:material");
        if (!material) {
            material = e.tag("material");
        }
        cells.push_back(MagneticCell{frame.x(lon), frame.y(lat), 0.0,
                                     std::string(material.value_or("unknown"))});
    }
    return cells;
}

// ---- cache file ----

Result<void, std::string> OsmMapLoader::save_to_cache(const std::filesystem::path& cache_dir,
                                                      const OsmMapData& data) const {
    if (auto made = make_dirs(cache_dir); !made) {
        return err("Failed to create cache directory: " + made.error());
    }
    // The name comes from the configured box, not from data, so load_from_cache under the same
    // config finds this file.
    const auto path = cache_dir / cache_file_name(config_.bbox);
    std::string text;
    try {
        // A serializer exception is turned into an error result, so download_map logs it as a
        // cache failure instead of failing.
        text = to_pretty_json(data);
    } catch (const std::exception& e) {
        return err(fmt::format("Failed to serialize map data: {}", e.what()));
    }
    // Replaced whole: a crash mid-write leaves the previous cache file, never a torn one.
    if (auto written = core::file_io::replace_file(path, text); !written) {
        return err("Failed to write cache file: " + written.error());
    }
    return {};
}

Result<OsmMapData, std::string> OsmMapLoader::load_from_cache(
    const std::filesystem::path& cache_dir) const {
    const auto path = cache_dir / cache_file_name(config_.bbox);
    // A missing file is an error like any other, and download_map treats every such error as a
    // cache miss.
    auto text = read_whole_text(path);
    if (!text) {
        return err("Failed to read cache file: " + text.error());
    }
    auto data = parse_map_data(text.value());
    if (!data) {
        return err("Failed to parse cache file: " + data.error());
    }
    // The cached cells are returned as stored, with no check of their age or of the box they came
    // from.
    return std::move(data).value();
}

// ---- export ----

namespace {

// Second resolution: two exports in the same second share a stamp, and the numbered suffixes in
// create_partial_folder and publish_region keep their folders apart.
std::string utc_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    // The stamp is 15 characters, well within buf.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// The leading dot hides the folder from ordinary listings while it is being filled.
constexpr std::string_view kPartialPrefix = ".osm-partial-";

// Removes unfinished region folders that exports killed earlier left behind: hidden folders
// ".osm-partial-<pid>-..." whose process is gone (or is this one: it exports one at a time).
// A folder of another running export is left alone; one that cannot be removed stays hidden.
void remove_stale_partials(const std::filesystem::path& output_dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(output_dir, ec);
    // An error opening or advancing the iterator ends the scan silently; the cleanup is
    // best-effort, and the export goes on regardless.
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kPartialPrefix)) {
            continue;
        }
        const std::string_view rest = std::string_view(name).substr(kPartialPrefix.size());
        long pid = 0;
        // from_chars stops at the first non-digit, the '-' after the pid; a name with no leading
        // digits fails to parse and is treated as gone.
        const auto [end, parse_ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        // kill with signal 0 only probes for the process; ESRCH means it does not exist, while
        // EPERM (a process of another user) keeps the folder.
        const bool gone = parse_ec != std::errc() || pid <= 0 || pid == ::getpid() ||
                          (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
        if (gone) {
            std::error_code remove_ec;
            // A failure to remove is ignored, and the folder stays under its hidden name.
            std::filesystem::remove_all(it->path(), remove_ec);
        }
    }
}

// The hidden folder an export fills before it is renamed into place.
Result<std::filesystem::path, std::string> create_partial_folder(
    const std::filesystem::path& output_dir, const std::string& stamp) {
    // mkdir either creates the folder or fails, so only one process gets a given name; EEXIST
    // moves on to the next n, up to 1000 tries. The pid in the name is what remove_stale_partials
    // later reads.
    for (int n = 1; n <= 1000; ++n) {
        auto candidate =
            output_dir / fmt::format("{}{}-{}-{}", kPartialPrefix, ::getpid(), stamp, n);
        // The 0777 mode is reduced by the process umask.
        if (::mkdir(candidate.c_str(), 0777) == 0) {
            return candidate;
        }
        if (errno != EEXIST) {
            return err(os_error_text(errno));
        }
    }
    return err(std::string("no free temporary folder name"));
}

// Moves the finished folder to "osm-" plus the UTC time, never over an existing name (the
// user's maps, an earlier export in the same second, a file): the next free "-2", "-3", ...
// suffix is taken instead. So an export never writes into a folder it did not create.
Result<void, std::string> publish_region(const std::filesystem::path& partial,
                                         const std::filesystem::path& output_dir,
                                         const std::string& stamp) {
    const std::string base = "osm-" + stamp;
    for (int n = 1; n <= 1000; ++n) {
        const auto candidate = output_dir / (n == 1 ? base : fmt::format("{}-{}", base, n));
        // With RENAME_NOREPLACE the call fails with EEXIST instead of replacing, so an existing
        // folder or file at that name is left untouched and the next suffix is tried.
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) ==
            0) {
            return {};
        }
        // EINVAL or ENOSYS means the kernel or file system lacks this rename flag.
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: claim the name, then replace the
            // empty folder that claims it.
            if (::mkdir(candidate.c_str(), 0777) != 0) {
                if (errno == EEXIST) {
                    continue;
                }
                return err(os_error_text(errno));
            }
            // POSIX rename may replace an empty directory, so this replaces the folder just
            // claimed; it fails if something was put into that folder in between.
            if (::rename(partial.c_str(), candidate.c_str()) != 0) {
                const int e = errno;
                (void)::rmdir(candidate.c_str());
                return err(os_error_text(e));
            }
            return {};
        }
        if (errno != EEXIST) {
            return err(os_error_text(errno));
        }
    }
    return err(std::string("no free region folder name"));
}

// One cell file: its subfolder and file name, and the message prefixes used when creating the
// folder, serializing or writing fails.
struct ExportStep {
    const char* dir;
    const char* file;
    const char* dir_failure;
    const char* serialize_failure;
    const char* write_failure;
};

Result<void, std::string> export_file(const std::filesystem::path& region, const ExportStep& step,
                                      const Json& cells) {
    const auto dir = region / step.dir;
    if (auto made = make_dirs(dir); !made) {
        return err(fmt::format("{}: {}", step.dir_failure, made.error()));
    }
    std::string text;
    try {
        text = core::json_writer::to_pretty(cells);
    } catch (const std::exception& e) {
        return err(fmt::format("{}: {}", step.serialize_failure, e.what()));
    }
    // replace_file swaps in the whole file, as in save_to_cache.
    if (auto written = core::file_io::replace_file(dir / step.file, text); !written) {
        return err(fmt::format("{}: {}", step.write_failure, written.error()));
    }
    return {};
}

// Steps 3-5: the three cell files inside the region folder.
Result<void, std::string> write_region(const OsmMapData& data,
                                       const std::filesystem::path& region) {
    // 3. Visual cells: keys in ascending byte order, no signature or brightness.
    Json visual = Json::array();
    for (const auto& c : data.visual_cells) {
        Json o = Json::object();
        o["feature_type"] = c.feature_type;
        o["osm_id"] = osm_id_json(c.osm_id);
        o["x"] = number_or_null(c.x);
        o["y"] = number_or_null(c.y);
        o["z"] = number_or_null(c.z);
        visual.push_back(std::move(o));
    }
    // The first failing file stops the sequence, so later files are not written; the caller then
    // removes the whole partial folder.
    if (auto r = export_file(region,
                             {"visual", "visual_map.json", "Failed to create visual directory",
                              "Failed to serialize visual map", "Failed to write visual_map.json"},
                             visual);
        !r) {
        return r;
    }
    // 4. RF cells: an empty access-point map; the density is not written.
    Json rf = Json::array();
    for (const auto& c : data.rf_cells) {
        Json o = Json::object();
        // An empty object stands where the access-point entries go.
        o["wifi"] = Json::object();
        o["x"] = number_or_null(c.x);
        o["y"] = number_or_null(c.y);
        o["z"] = number_or_null(c.z);
        rf.push_back(std::move(o));
    }
    if (auto r = export_file(region,
                             {"rf", "rf_map.json", "Failed to create rf directory",
                              "Failed to serialize RF map", "Failed to write rf_map.json"},
                             rf);
        !r) {
        return r;
    }
    // 5. Magnetic cells: a zero field vector and the material.
    Json magnetic = Json::array();
    for (const auto& c : data.magnetic_cells) {
        Json o = Json::object();
        // The three field components are always written as 0.0.
        o["bx_ut"] = 0.0;
        o["by_ut"] = 0.0;
        o["bz_ut"] = 0.0;
        o["material_type"] = c.material_type;
        o["x"] = number_or_null(c.x);
        o["y"] = number_or_null(c.y);
        o["z"] = number_or_null(c.z);
        magnetic.push_back(std::move(o));
    }
    return export_file(region,
                       {"magnetic", "magnetic_map.json", "Failed to create magnetic directory",
                        "Failed to serialize magnetic map", "Failed to write magnetic_map.json"},
                       magnetic);
}

}  // namespace

Result<void, std::string> OsmMapLoader::export_to_map_directory(
    const OsmMapData& data, const std::filesystem::path& output_dir) const {
    // 1-2. A new region folder, filled under a hidden temporary name and renamed into place
    //      when whole, so that a crash leaves either no region or a complete one.
    if (auto made = make_dirs(output_dir); !made) {
        return err("Failed to create region directory: " + made.error());
    }
    // This runs before the new folder is created: because a folder bearing this process's own pid
    // counts as stale, running it afterwards would delete the export in progress.
    remove_stale_partials(output_dir);
    const std::string stamp = utc_stamp();
    auto region = create_partial_folder(output_dir, stamp);
    if (!region) {
        return err("Failed to create region directory: " + region.error());
    }
    // Any failure while writing leaves only the hidden folder, which is removed below.
    auto written = write_region(data, region.value());
    if (written) {
        if (auto published = publish_region(region.value(), output_dir, stamp); !published) {
            // A publish failure turns the whole export into a failure.
            written = err("Failed to create region directory: " + published.error());
        }
    }
    if (!written) {
        std::error_code ec;
        // A removal error is ignored; whatever remains keeps its hidden name and is cleared by the
        // next export's remove_stale_partials.
        std::filesystem::remove_all(region.value(), ec);
    }
    return written;
}

// ---- queries and the download sequence ----

OsmMapLoader::Task<Result<OsmMapLoader::Elements, std::string>>
OsmMapLoader::execute_overpass_query(std::string endpoint, std::string query) {
    KLOG_DEBUG("Executing Overpass query to: {}", endpoint);
    // A new client is built for every query.
    auto client =
        core::http::HttpClient::build(core::http::ClientConfig{kRequestTimeout, kMaxAnswerBytes});
    if (!client) {
        KLOG_ERROR("Failed to create HTTP client: {}", client.error());
        co_return err("Failed to create HTTP client: " + client.error());
    }
    // The request is built outside the co_await expression (g++ 12 and temporaries there).
    auto request = client->post(endpoint, std::move(query), {{"Content-Type", "text/plain"}});
    auto response = co_await std::move(request);
    if (!response) {
        const auto& failure = response.error();
        // Only a Send failure is reported as a failed request; every other failure kind is
        // reported as a JSON parse failure.
        if (failure.kind == core::http::HttpError::Kind::Send) {
            KLOG_ERROR("HTTP request failed: {}", failure.text);
            co_return err("HTTP request failed: " + failure.text);
        }
        KLOG_ERROR("Failed to parse JSON response: {}", failure.text);
        co_return err("Failed to parse JSON response: " + failure.text);
    }
    // Any status outside 200–299 is an error, and the body is not parsed.
    if (response->status < 200 || response->status > 299) {
        const std::string status = core::http::status_text(response->status);
        KLOG_ERROR("Overpass API returned error status: {}", status);
        co_return err("Overpass API returned error: " + status);
    }
    auto parsed = parse_overpass_response(response->body);
    if (!parsed) {
        KLOG_ERROR("Failed to parse JSON response: {}", parsed.error());
        co_return err("Failed to parse JSON response: " + parsed.error());
    }
    KLOG_DEBUG("Received {} elements from Overpass API", parsed->elements.size());
    // The elements are moved out of the parsed response rather than copied.
    co_return std::move(parsed->elements);
}

OsmMapLoader::Task<Result<OsmMapLoader::Elements, std::string>> OsmMapLoader::query_buildings()
    const {
    // The query text is built from config_.bbox and moved into the coroutine's own parameters.
    auto query = execute_overpass_query(config_.overpass_url, buildings_query(config_.bbox));
    co_return co_await std::move(query);
}

OsmMapLoader::Task<Result<OsmMapLoader::Elements, std::string>> OsmMapLoader::query_landmarks()
    const {
    auto query = execute_overpass_query(config_.overpass_url, landmarks_query(config_.bbox));
    co_return co_await std::move(query);
}

// A cache hit returns at once without any network request. Any query failure ends the download,
// while a cache write failure only logs a warning.
OsmMapLoader::Task<Result<OsmMapData, std::string>> OsmMapLoader::download_map() const {
    // 1.
    KLOG_INFO("Starting OSM map download for bbox: {}", config_.bbox.debug());
    // 2. Cache probe; a miss of any kind just downloads.
    if (config_.cache_dir) {
        KLOG_DEBUG("Checking cache directory: {:?}", config_.cache_dir->string());
        // Any readable, parseable cache file is used as it is.
        auto cached = load_from_cache(*config_.cache_dir);
        if (cached) {
            KLOG_INFO("Loaded OSM map from cache");
            co_return std::move(cached).value();
        }
        KLOG_DEBUG("Cache miss, downloading from API");
    }
    // 3. Buildings; a failure ends the download before the landmarks query.
    KLOG_INFO("Querying Overpass API for buildings...");
    auto buildings_task = query_buildings();
    auto buildings = co_await std::move(buildings_task);
    if (!buildings) {
        co_return err(std::move(buildings).error());
    }
    KLOG_INFO("Retrieved {} buildings from Overpass API", buildings->size());
    // 4. Landmarks.
    KLOG_INFO("Querying Overpass API for landmarks...");
    auto landmarks_task = query_landmarks();
    auto landmarks = co_await std::move(landmarks_task);
    if (!landmarks) {
        co_return err(std::move(landmarks).error());
    }
    KLOG_INFO("Retrieved {} landmarks from Overpass API", landmarks->size());
    // 5-8. Conversions.
    KLOG_INFO("Converting OSM data to map format...");
    OsmMapData data;
    // All three conversions read the same building list; landmarks feed only the visual cells.
    data.visual_cells = convert_to_visual_cells(*buildings, *landmarks, config_.bbox);
    KLOG_INFO("Converted {} visual cells", data.visual_cells.size());
    data.rf_cells = convert_to_rf_cells(*buildings, config_.bbox);
    KLOG_INFO("Converted {} RF cells", data.rf_cells.size());
    data.magnetic_cells = convert_to_magnetic_cells(*buildings, config_.bbox);
    KLOG_INFO("Converted {} magnetic cells", data.magnetic_cells.size());
    // 9. Cache write; a failure costs only the cache.
    if (config_.cache_dir) {
        // Saving happens only after a fresh download, never after a cache hit.
        if (auto saved = save_to_cache(*config_.cache_dir, data); !saved) {
            KLOG_WARN("Failed to cache OSM map: {}", saved.error());
        } else {
            KLOG_INFO("Cached OSM map to: {:?}", config_.cache_dir->string());
        }
    }
    // 10.
    KLOG_INFO("OSM map download complete successfully");
    co_return data;
}

}  // namespace kestrin_core::maps::osm_loader

namespace kestrin_core::core::json_reader {

// Fills OsmTags from a JSON object whose values must all be strings, with duplicate keys rejected.
Result<maps::osm_loader::OsmTags, Error> JsonDecode<maps::osm_loader::OsmTags>::decode(
    const simdjson::dom::element& e, std::string_view path) {
    using simdjson::dom::element_type;
    if (e.type() != element_type::OBJECT) {
        return err(detail::wrong_type(e, "an object", path));
    }
    simdjson::dom::object obj = e.get_object().value_unsafe();
    maps::osm_loader::OsmTags tags;
    std::size_t bytes = 0;
    for (auto kv : obj) {
        // The first pass validates every value and sums the sizes, so nothing is appended until
        // the whole object has been checked.
        if (kv.value.type() != element_type::STRING) {
            return err(detail::wrong_type(kv.value, "a string", detail::join_path(path, kv.key)));
        }
        // The 8 covers the two u32 length fields of each pair.
        bytes += 8 + kv.key.size() + kv.value.get_string().value_unsafe().size();
    }
    tags.reserve(bytes);
    // Up to 16 keys, the per-insert scan is cheap, and it reports the first duplicate key
    // directly.
    const bool small = obj.size() <= 16;
    for (auto kv : obj) {
        const std::string_view value = kv.value.get_string().value_unsafe();
        if (small) {
            // The error names the repeated key and, when a path is given, where it occurred.
            if (!tags.insert(kv.key, value)) {
                return err(fmt::format("duplicate field `{}`{}", kv.key,
                                       path.empty() ? "" : fmt::format(" at {}", path)));
            }
        } else {
            tags.append_unchecked(kv.key, value);
        }
    }
    if (!small) {
        // Many keys (hostile input): one sort instead of a quadratic check.
        if (auto unique = detail::check_unique_keys(obj, path); !unique) {
            return err(unique.error());
        }
    }
    return tags;
}

}  // namespace kestrin_core::core::json_reader
