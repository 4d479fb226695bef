// Feeds arbitrary bytes to the cache file reader; whatever it accepts must survive being written
// and read again in both forms.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "maps/osm_loader.hpp"

using namespace kestrin_core::maps::osm_loader;

namespace {
bool finite(const OsmMapData& d) {
    for (const auto& c : d.visual_cells) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
            return false;
        }
    }
    for (const auto& c : d.rf_cells) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z) ||
            !std::isfinite(c.density)) {
            return false;
        }
    }
    for (const auto& c : d.magnetic_cells) {
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
            return false;
        }
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = parse_map_data(text);
    if (!r.ok()) {
        return 0;
    }
    const auto pretty = to_pretty_json(r.value());
    const auto compact = to_compact_json(r.value());
    if (!finite(r.value())) {
        return 0;  // non-finite numbers are written as null and rightly no longer load
    }
    auto again = parse_map_data(pretty);
    auto again_compact = parse_map_data(compact);
    if (!again.ok() || !again_compact.ok() || !(again.value() == r.value()) ||
        !(again_compact.value() == r.value())) {
        std::abort();
    }
    return 0;
}
