// OSM map acquisition: the download box, the two Overpass queries and their answer, the
// conversion of OSM elements into visual, RF and magnetic cells, the cache file, the export into a
// map directory, and the whole download sequence.
//
//   OsmMapConfig config{kDefaultOverpassUrl, cache_dir, BoundingBox::from_center(lat, lon, km)};
//   OsmMapLoader loader(config);
//   auto data = co_await loader.download_map();     // on a runtime of core/runtime.hpp
//   if (data) loader.export_to_map_directory(*data, output_dir);
//
// Positions are metres in a plane centred on the box: x east, y north, 111000 m per degree on
// both axes, z = 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace kestrin_core::maps::osm_loader {

// The public Overpass API interpreter; callers fill it in (tests pass a local endpoint).
inline constexpr std::string_view kDefaultOverpassUrl = "https://overpass-api.de/api/interpreter";

// An area in degrees.
struct BoundingBox {
    double min_lat = 0.0;  // southern edge
    double min_lon = 0.0;  // western edge
    double max_lat = 0.0;  // northern edge
    double max_lon = 0.0;  // eastern edge

    // The box around a centre (degrees) for a radius in kilometres; corners clamped to
    // [-90, 90] and [-180, 180], never wrapped.
    static BoundingBox from_center(double latitude, double longitude, double radius_km);

    // "BoundingBox { min_lat: 1.5, min_lon: 2.0, max_lat: 3.5, max_lon: 4.0 }"
    std::string debug() const;
    // "south,west,north,east" in shortest round-trip digits, never in exponent form.
    std::string box_text() const;

    double center_lat() const { return (min_lat + max_lat) / 2.0; }
    double center_lon() const { return (min_lon + max_lon) / 2.0; }
    bool operator==(const BoundingBox&) const = default;
};

// Shortest round-trip decimal digits in plain notation ("90", "-0.5", "1e-7" as "0.0000001").
std::string plain_number(double v);

std::string buildings_query(const BoundingBox& box);
std::string landmarks_query(const BoundingBox& box);

// ---- the Overpass answer ----

struct OsmNode {
    double lat = 0.0;  // degrees
    double lon = 0.0;  // degrees
    bool operator==(const OsmNode&) const = default;
};

// An element's tags (key -> value, keys unique), in answer order. All of them share one buffer
// (length-prefixed keys and values), so a tagged element costs one allocation.
class OsmTags {
  public:
    OsmTags() = default;
    OsmTags(std::initializer_list<std::pair<std::string_view, std::string_view>> tags);

    std::optional<std::string_view> find(std::string_view key) const;
    // Appends a pair; false (nothing added) when the key is already there.
    bool insert(std::string_view key, std::string_view value);
    // Appends without the duplicate check (the reader checks once per object).
    void append_unchecked(std::string_view key, std::string_view value);
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The pairs in order.
    std::vector<std::pair<std::string_view, std::string_view>> entries() const;
    void reserve(std::size_t bytes) { data_.reserve(bytes); }
    bool operator==(const OsmTags& other) const = default;

  private:
    std::string data_;
    uint32_t count_ = 0;
};

struct OsmElement {
    std::string type;  // "node", "way", "relation", ...
    uint64_t id = 0;
    std::optional<double> lat;  // degrees
    std::optional<double> lon;  // degrees
    std::optional<OsmTags> tags;
    std::optional<std::vector<OsmNode>> geometry;

    // The value of tag `key`, if any.
    std::optional<std::string_view> tag(std::string_view key) const {
        return tags ? tags->find(key) : std::nullopt;
    }
    bool operator==(const OsmElement&) const = default;
};

struct OverpassResponse {
    std::vector<OsmElement> elements;
};

// Reads an Overpass answer with the strict record reader.
Result<OverpassResponse, std::string> parse_overpass_response(std::string_view text);

// ---- converted cells ----

struct VisualCell {
    double x = 0.0, y = 0.0, z = 0.0;  // m
    std::string feature_type;          // "building", a landmark's tag value, or "landmark"
    std::optional<uint64_t> osm_id;
    bool operator==(const VisualCell&) const = default;
};

struct RfCell {
    double x = 0.0, y = 0.0, z = 0.0;  // m, centre of a 100 m square
    double density = 0.0;              // building elements counted in the square
    bool operator==(const RfCell&) const = default;
};

struct MagneticCell {
    double x = 0.0, y = 0.0, z = 0.0;  // m
    std::string material_type;         // material tag value or "unknown"
    bool operator==(const MagneticCell&) const = default;
};

struct OsmMapData {
    std::vector<VisualCell> visual_cells;
    std::vector<RfCell> rf_cells;
    std::vector<MagneticCell> magnetic_cells;
    bool operator==(const OsmMapData&) const = default;
};

// The JSON form shared by the cache file (pretty) and the prefetch results (compact).
core::json_writer::Json to_json(const OsmMapData& data);
std::string to_pretty_json(const OsmMapData& data);
std::string to_compact_json(const OsmMapData& data);
Result<OsmMapData, std::string> parse_map_data(std::string_view text);

// Bytes of one Overpass answer held in memory (128 MiB). The buildings of a dense city centre
// within the default 2 km take a few tens of megabytes; an answer past this bound would need
// gigabytes once parsed and converted, so it fails as "Failed to parse JSON response: ...".
inline constexpr uint64_t kMaxAnswerBytes = uint64_t{128} << 20;

// "osm_map_{:.4}_{:.4}_{:.4}_{:.4}.json" from the box's corners.
std::string cache_file_name(const BoundingBox& box);

// ---- the loader ----

struct OsmMapConfig {
    std::string overpass_url{kDefaultOverpassUrl};
    std::optional<std::filesystem::path> cache_dir;  // none: no cache read or written
    BoundingBox bbox;
};

class OsmMapLoader {
  public:
    using Elements = std::vector<OsmElement>;
    template <class T>
    using Task = core::runtime::Task<T>;

    explicit OsmMapLoader(OsmMapConfig config) : config_(std::move(config)) {}
    const OsmMapConfig& config() const { return config_; }

    // Cache probe, buildings then landmarks query, the three conversions, cache write. Fails with
    // the failing query's text. The loader must outlive the awaited task.
    Task<Result<OsmMapData, std::string>> download_map() const;

    Task<Result<Elements, std::string>> query_buildings() const;
    Task<Result<Elements, std::string>> query_landmarks() const;
    // One POST of `query` to `endpoint` with a fresh client (60 s timeout); logs every failure.
    static Task<Result<Elements, std::string>> execute_overpass_query(std::string endpoint,
                                                                      std::string query);

    static std::vector<VisualCell> convert_to_visual_cells(const Elements& buildings,
                                                           const Elements& landmarks,
                                                           const BoundingBox& box);
    static std::vector<RfCell> convert_to_rf_cells(const Elements& buildings,
                                                   const BoundingBox& box);
    static std::vector<MagneticCell> convert_to_magnetic_cells(const Elements& buildings,
                                                               const BoundingBox& box);

    // Blocking file operations on the cache file of this loader's box.
    Result<void, std::string> save_to_cache(const std::filesystem::path& cache_dir,
                                            const OsmMapData& data) const;
    Result<OsmMapData, std::string> load_from_cache(const std::filesystem::path& cache_dir) const;

    // Writes visual/visual_map.json, rf/rf_map.json and magnetic/magnetic_map.json into a new
    // region folder "osm-<UTC %Y%m%d-%H%M%S>" under `output_dir` (created with its parents).
    // Region-folder rule: every export creates a folder of its own; when that name is taken
    // (the user's folder, a file, an export in the same second) the next free "-2", "-3", ...
    // suffix is used. So an export never writes into a folder, or over a cell file, that it did
    // not create. The folder is filled under a hidden name ".osm-partial-<pid>-..." and renamed
    // when all three files are written: a crash or a failure leaves no region folder at all,
    // and the next export removes what a killed one left. Blocking.
    Result<void, std::string> export_to_map_directory(
        const OsmMapData& data, const std::filesystem::path& output_dir) const;

  private:
    OsmMapConfig config_;
};

}  // namespace kestrin_core::maps::osm_loader

namespace kestrin_core::core::json_reader {
// Tags: an object whose values are all strings; a key given twice is an error.
template <>
struct JsonDecode<maps::osm_loader::OsmTags> {
    static Result<maps::osm_loader::OsmTags, Error> decode(const simdjson::dom::element& e,
                                                           std::string_view path);
};
template <>
struct RecordFields<maps::osm_loader::OsmNode> {
    using T = maps::osm_loader::OsmNode;
    static constexpr auto fields = std::make_tuple(field("lat", &T::lat), field("lon", &T::lon));
};
template <>
struct RecordFields<maps::osm_loader::OsmElement> {
    using T = maps::osm_loader::OsmElement;
    static constexpr auto fields = std::make_tuple(
        field("type", &T::type), field("id", &T::id), field("lat", &T::lat, Presence::Optional),
        field("lon", &T::lon, Presence::Optional), field("tags", &T::tags, Presence::Optional),
        field("geometry", &T::geometry, Presence::Optional));
};
template <>
struct RecordFields<maps::osm_loader::OverpassResponse> {
    using T = maps::osm_loader::OverpassResponse;
    static constexpr auto fields = std::make_tuple(field("elements", &T::elements));
};
template <>
struct RecordFields<maps::osm_loader::VisualCell> {
    using T = maps::osm_loader::VisualCell;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("z", &T::z),
        field("feature_type", &T::feature_type), field("osm_id", &T::osm_id, Presence::Optional));
};
template <>
struct RecordFields<maps::osm_loader::RfCell> {
    using T = maps::osm_loader::RfCell;
    static constexpr auto fields = std::make_tuple(
        field("x", &T::x), field("y", &T::y), field("z", &T::z), field("density", &T::density));
};
template <>
struct RecordFields<maps::osm_loader::MagneticCell> {
    using T = maps::osm_loader::MagneticCell;
    static constexpr auto fields =
        std::make_tuple(field("x", &T::x), field("y", &T::y), field("z", &T::z),
                        field("material_type", &T::material_type));
};
template <>
struct RecordFields<maps::osm_loader::OsmMapData> {
    using T = maps::osm_loader::OsmMapData;
    static constexpr auto fields =
        std::make_tuple(field("visual_cells", &T::visual_cells), field("rf_cells", &T::rf_cells),
                        field("magnetic_cells", &T::magnetic_cells));
};
}  // namespace kestrin_core::core::json_reader
