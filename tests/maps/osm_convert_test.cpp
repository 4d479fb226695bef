// OSM elements into visual, RF and magnetic cells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maps/osm_loader.hpp"

namespace kestrin_core::maps::osm_loader {
namespace {

using Elements = OsmMapLoader::Elements;
using Tags = OsmTags;

// Sets only type, id, lat and lon, and assigns tags only when some are given, so an untagged node
// keeps whatever default tags an OsmElement starts with.
OsmElement node(uint64_t id, double lat, double lon, Tags tags = {}) {
    OsmElement e;
    e.type = "node";
    e.id = id;
    e.lat = lat;
    e.lon = lon;
    if (!tags.empty()) {
        e.tags = std::move(tags);
    }
    return e;
}

// Builds a way with no lat, lon or geometry; tests add geometry themselves when they need a
// position.
OsmElement way(uint64_t id, Tags tags = {}) {
    OsmElement e;
    e.type = "way";
    e.id = id;
    if (!tags.empty()) {
        e.tags = std::move(tags);
    }
    return e;
}

Tags tags(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
    return Tags(kv);
}

// The 0..0.01 box: centre (0.005, 0.005), a 12 x 12 grid of 100 m squares.
class SmallBoxTest : public ::testing::Test {
  protected:
    BoundingBox box_{0.0, 0.0, 0.01, 0.01};
};

// The way has no coordinates, so the RF conversion places it at the box centre (0.005, 0.005), the
// same square as the node: 0.005 * 111000 / 100 = 5.55 truncates to row 5 and column 5, giving
// density 2.
TEST_F(SmallBoxTest, ANodeAndAWayWithoutCoordinatesShareTheCentreSquare) {
    Elements b{node(1, 0.005, 0.005), way(2)};
    auto rf = OsmMapLoader::convert_to_rf_cells(b, box_);
    ASSERT_EQ(rf.size(), 1U);
    EXPECT_EQ(rf[0].density, 2.0);
    // Row 5, column 5: the square's centre lies 550 m from the edges, the box centre 555 m.
    EXPECT_NEAR(rf[0].x, -5.0, 1e-9);
    EXPECT_NEAR(rf[0].y, -5.0, 1e-9);
    EXPECT_EQ(rf[0].z, 0.0);
}

// Rows and columns come from degrees * 111000 / 100 truncated toward zero: -0.001 gives -1.11, so
// row 0; 0.0101 gives 11.21, so row 11; 0.011 gives 12.21 and 0.0125 gives 13.875, both past the
// last index 11, so nodes 3 and 4 are dropped.
TEST_F(SmallBoxTest, OutOfRangeRulesOfTheGrid) {
    // South of the box truncates to row 0; 0.0101 is still row 11; 0.011 would be row 12.
    Elements b{node(1, -0.001, 0.002), node(2, 0.0101, 0.0005), node(3, 0.011, 0.0005),
               node(4, 0.0005, 0.0125)};
    auto rf = OsmMapLoader::convert_to_rf_cells(b, box_);
    ASSERT_EQ(rf.size(), 2U);
    // Rebuilds a square's centre as min + (index + 0.5) * 100 / 111000 degrees, subtracts the box
    // centre and scales back to metres; x comes from the column, y from the row; exact equality
    // needs the loader to do the same arithmetic in the same order.
    auto expected = [&](double row, double col) {
        return std::pair{(0.0 + ((col + 0.5) * 100.0) / 111000.0 - 0.005) * 111000.0,
                         (0.0 + ((row + 0.5) * 100.0) / 111000.0 - 0.005) * 111000.0};
    };
    EXPECT_EQ(std::pair(rf[0].x, rf[0].y), expected(0, 2));   // row 0 comes first
    EXPECT_EQ(std::pair(rf[1].x, rf[1].y), expected(11, 0));  // then row 11
    EXPECT_EQ(rf[0].density, 1.0);
    EXPECT_EQ(rf[1].density, 1.0);
}

// Squares: node 3 is row 0 column 0, nodes 2 and 4 share row 0 column 10, and node 1 is row 10
// column 0, so the order is (0,0), (0,10) with density 2, then (10,0).
TEST_F(SmallBoxTest, SquaresAreListedRowByRowThenWestToEast) {
    Elements b{node(1, 0.0095, 0.0005), node(2, 0.0005, 0.0095), node(3, 0.0005, 0.0005),
               node(4, 0.0005, 0.0095)};
    auto rf = OsmMapLoader::convert_to_rf_cells(b, box_);
    ASSERT_EQ(rf.size(), 3U);
    EXPECT_LT(rf[0].x, rf[1].x);
    EXPECT_EQ(rf[0].y, rf[1].y);
    EXPECT_EQ(rf[1].density, 2.0);
    EXPECT_GT(rf[2].y, rf[1].y);
}

// A node's visual cell sits at the box centre's offset (0, 0, 0) with its own id; with no material
// tag its magnetic cell gets "unknown".
TEST_F(SmallBoxTest, NodeGivesBuildingAndUnknownMaterialAtTheOrigin) {
    Elements b{node(77, 0.005, 0.005)};
    auto visual = OsmMapLoader::convert_to_visual_cells(b, {}, box_);
    ASSERT_EQ(visual.size(), 1U);
    EXPECT_EQ(visual[0], (VisualCell{0.0, 0.0, 0.0, "building", 77}));
    auto magnetic = OsmMapLoader::convert_to_magnetic_cells(b, box_);
    ASSERT_EQ(magnetic.size(), 1U);
    EXPECT_EQ(magnetic[0], (MagneticCell{0.0, 0.0, 0.0, "unknown"}));
}

// Visual cells drop ways with no geometry or an empty one; way 5's mean point (0.001, 0.002) gives
// y = -0.004 * 111000 and x = -0.003 * 111000.
TEST_F(SmallBoxTest, WaysUseTheMeanOfTheirGeometryOrNothing) {
    OsmElement with_geometry = way(5);
    with_geometry.geometry = std::vector<OsmNode>{{0.0, 0.0}, {0.002, 0.004}};
    OsmElement empty_geometry = way(6);
    empty_geometry.geometry = std::vector<OsmNode>{};
    auto visual =
        OsmMapLoader::convert_to_visual_cells({way(4), with_geometry, empty_geometry}, {}, box_);
    ASSERT_EQ(visual.size(), 1U);
    EXPECT_EQ(visual[0].osm_id, 5U);
    EXPECT_NEAR(visual[0].x, (0.002 - 0.005) * 111000.0, 1e-9);
    EXPECT_NEAR(visual[0].y, (0.001 - 0.005) * 111000.0, 1e-9);
}

// Tourism beats amenity (museum) and historic beats amenity (ruins); leisure only, or no tags,
// falls back to "landmark"; way 14 has no geometry and yields no cell, so four landmark cells
// follow the one building.
TEST_F(SmallBoxTest, LandmarkFeatureTypesFollowTourismHistoricAmenity) {
    OsmElement no_point = way(14, tags({{"tourism", "zoo"}}));
    Elements landmarks{
        node(10, 0.001, 0.001, tags({{"amenity", "cafe"}, {"tourism", "museum"}})),
        node(11, 0.001, 0.001, tags({{"amenity", "cafe"}, {"historic", "ruins"}})),
        node(12, 0.001, 0.001, tags({{"leisure", "park"}})),
        node(13, 0.001, 0.001),
        no_point,
    };
    auto visual = OsmMapLoader::convert_to_visual_cells({node(1, 0.002, 0.002)}, landmarks, box_);
    ASSERT_EQ(visual.size(), 5U);
    EXPECT_EQ(visual[0].feature_type, "building");  // buildings first
    EXPECT_EQ(visual[1].feature_type, "museum");
    EXPECT_EQ(visual[2].feature_type, "ruins");
    EXPECT_EQ(visual[3].feature_type, "landmark");
    EXPECT_EQ(visual[4].feature_type, "landmark");
    EXPECT_EQ(visual[4].osm_id, 13U);
}

// building:material wins over material when both are present; a way with neither gets "unknown".
TEST_F(SmallBoxTest, MaterialPrefersBuildingMaterialThenMaterial) {
    Elements b{way(1, tags({{"material", "wood"}, {"building:material", "brick"}})),
               way(2, tags({{"material", "wood"}})), way(3, tags({{"building", "yes"}}))};
    auto magnetic = OsmMapLoader::convert_to_magnetic_cells(b, box_);
    ASSERT_EQ(magnetic.size(), 3U);
    EXPECT_EQ(magnetic[0].material_type, "brick");
    EXPECT_EQ(magnetic[1].material_type, "wood");
    EXPECT_EQ(magnetic[2].material_type, "unknown");
    // Ways carry no coordinates: their magnetic cells sit at the box centre.
    EXPECT_EQ(magnetic[0].x, 0.0);
    EXPECT_EQ(magnetic[0].y, 0.0);
}

// A box with no extent, or with min above max, has no squares, so even a node inside it yields no
// RF cell.
TEST_F(SmallBoxTest, EmptyInputsAndAZeroSizeBoxGiveEmptyResults) {
    EXPECT_TRUE(OsmMapLoader::convert_to_visual_cells({}, {}, box_).empty());
    EXPECT_TRUE(OsmMapLoader::convert_to_rf_cells({}, box_).empty());
    EXPECT_TRUE(OsmMapLoader::convert_to_magnetic_cells({}, box_).empty());
    BoundingBox point{0.005, 0.005, 0.005, 0.005};
    EXPECT_TRUE(OsmMapLoader::convert_to_rf_cells({node(1, 0.005, 0.005)}, point).empty());
    BoundingBox inverted{0.01, 0.01, 0.0, 0.0};
    EXPECT_TRUE(OsmMapLoader::convert_to_rf_cells({node(1, 0.005, 0.005)}, inverted).empty());
}

// Each node sits at a square's centre; index 40 rows by 50 columns is the last square, while row
// 41 or column 51 lies outside the grid.
TEST(RfGridTest, DefaultBoxHas41RowsAnd51Columns) {
    auto box = BoundingBox::from_center(37.7749, -122.4194, 2.0);
    auto at = [&](double row, double col) {
        return node(1, box.min_lat + (row + 0.5) * 100.0 / 111000.0,
                    box.min_lon + (col + 0.5) * 100.0 / 111000.0);
    };
    EXPECT_EQ(OsmMapLoader::convert_to_rf_cells({at(40, 50)}, box).size(), 1U);
    EXPECT_EQ(OsmMapLoader::convert_to_rf_cells({at(41, 0)}, box).size(), 0U);
    EXPECT_EQ(OsmMapLoader::convert_to_rf_cells({at(0, 51)}, box).size(), 0U);
}

// Nodes 1 and 3 lie about 1.1 m apart in one 100 m square (density 2); node 2 is far south, so its
// square is listed first; with the box centred on (0, 0), y and x come out near 10 and 20 degrees
// in metres.
TEST(RfGridTest, AWholeWorldBoxCountsWithoutADenseTable) {
    // 199800 x 399600 squares: far too many for a dense table; the counts stay the same.
    BoundingBox world{-90.0, -180.0, 90.0, 180.0};
    Elements b{node(1, 10.00001, 20.00001), node(2, -45.0, 100.0), node(3, 10.00002, 20.00002)};
    auto rf = OsmMapLoader::convert_to_rf_cells(b, world);
    ASSERT_EQ(rf.size(), 2U);
    EXPECT_EQ(rf[0].density, 1.0);  // the southern square first
    EXPECT_LT(rf[0].y, rf[1].y);
    EXPECT_EQ(rf[1].density, 2.0);
    EXPECT_NEAR(rf[1].y, 10.0 * 111000.0, 100.0);
    EXPECT_NEAR(rf[1].x, 20.0 * 111000.0, 100.0);
}

// A NaN edge gives no cells; a box with an infinite edge must not crash and gives at most one
// cell.
TEST(RfGridTest, AbsurdBoxesNeitherCrashNorCount) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Elements b{node(1, 0.0, 0.0)};
    EXPECT_TRUE(OsmMapLoader::convert_to_rf_cells(b, BoundingBox{0, 0, nan, nan}).empty());
    auto huge = OsmMapLoader::convert_to_rf_cells(b, BoundingBox{-1e300, -1e300, 1e300, inf});
    EXPECT_LE(huge.size(), 1U);
}

}  // namespace
}  // namespace kestrin_core::maps::osm_loader
