// Feeds arbitrary bytes to the Overpass answer reader and converts whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "maps/osm_loader.hpp"

using namespace kestrin_core::maps::osm_loader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = parse_overpass_response(text);
    if (!r.ok()) {
        return 0;
    }
    const auto& elements = r->elements;
    for (const BoundingBox& box : {BoundingBox{0.0, 0.0, 0.01, 0.01},
                                   BoundingBox::from_center(37.7749, -122.4194, 2.0),
                                   BoundingBox{-90.0, -180.0, 90.0, 180.0}}) {
        // The answer serves as buildings and as landmarks at once.
        auto visual = OsmMapLoader::convert_to_visual_cells(elements, elements, box);
        auto rf = OsmMapLoader::convert_to_rf_cells(elements, box);
        auto magnetic = OsmMapLoader::convert_to_magnetic_cells(elements, box);
        double counted = 0.0;
        for (const auto& c : rf) {
            if (c.density < 1.0) {
                std::abort();  // only squares with a count are listed
            }
            counted += c.density;
        }
        if (visual.size() > 2 * elements.size() || magnetic.size() != elements.size() ||
            counted > static_cast<double>(elements.size())) {
            std::abort();
        }
    }
    return 0;
}
