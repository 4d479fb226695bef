// A downloaded and exported map loads in the visual, RF and magnetic modules.
#include <filesystem>

#include <gtest/gtest.h>

#include "fingerprints/magnetic.hpp"
#include "fingerprints/rf.hpp"
#include "fingerprints/visual.hpp"
#include "maps/osm_loader.hpp"
#include "support/recorded_overpass.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::maps::osm_loader {
namespace {

namespace fs = std::filesystem;

// Runs the whole chain against recorded Overpass replies: it downloads, exports under a temporary
// folder, then loads each module's sub-folder and compares the cells one by one with the
// downloaded data.
TEST(ExportedMapTest, LoadsInTheThreeModules) {
    auto server = testing::start_recorded_overpass();
    testing::TempDir tmp;
    OsmMapLoader loader(OsmMapConfig{server->endpoint(), tmp / "cache",
                                     BoundingBox::from_center(37.7749, -122.4194, 2.0)});
    // value() unwraps the build result; block_on then drives the asynchronous download to
    // completion.
    auto rt = std::move(core::runtime::Runtime::build()).value();
    auto data = rt.block_on(loader.download_map());
    ASSERT_TRUE(data.ok()) << data.error();
    // Without RF cells the per-index checks below would pass on empty lists and prove nothing
    // about the export.
    ASSERT_FALSE(data->rf_cells.empty());
    ASSERT_TRUE(loader.export_to_map_directory(*data, tmp / "maps").ok());

    fs::path region;
    // Keeps the last entry the iterator yields. With exactly one region folder that is the export;
    // with several, the pick depends on the unspecified iteration order.
    for (const auto& e : fs::directory_iterator(tmp / "maps")) {
        region = e.path();
    }
    ASSERT_FALSE(region.empty());

    fingerprints::visual::VisualMatcher visual;
    fingerprints::rf::RFMatcher rf;
    fingerprints::magnetic::MagneticMatcher magnetic;
    ASSERT_TRUE(visual.load_map((region / "visual").string()));
    ASSERT_TRUE(rf.load_map((region / "rf").string()));
    ASSERT_TRUE(magnetic.load_map((region / "magnetic").string()));

    // Comparing by index requires each loader to keep the cells in the order the download produced
    // them.
    ASSERT_EQ(visual.cells().size(), data->visual_cells.size());
    for (std::size_t i = 0; i < visual.cells().size(); ++i) {
        EXPECT_EQ(visual.cells()[i].x, data->visual_cells[i].x);
        EXPECT_EQ(visual.cells()[i].y, data->visual_cells[i].y);
        EXPECT_FALSE(visual.cells()[i].sig.has_value());  // no signatures
        EXPECT_FALSE(visual.cells()[i].avg_luma.has_value());
    }
    ASSERT_EQ(rf.cells().size(), data->rf_cells.size());
    for (std::size_t i = 0; i < rf.cells().size(); ++i) {
        EXPECT_TRUE(rf.cells()[i].wifi.empty());  // empty fingerprints
        EXPECT_EQ(rf.cells()[i].x, data->rf_cells[i].x);
        EXPECT_EQ(rf.cells()[i].y, data->rf_cells[i].y);
    }
    ASSERT_EQ(magnetic.cells().size(), data->magnetic_cells.size());
    for (std::size_t i = 0; i < magnetic.cells().size(); ++i) {
        const auto& c = magnetic.cells()[i];
        EXPECT_EQ(c.x, data->magnetic_cells[i].x);
        EXPECT_EQ(c.y, data->magnetic_cells[i].y);
        // Exact comparison with 0.0 is intended, so any non-zero component fails the test.
        EXPECT_EQ(c.bx_ut, 0.0);  // zero vectors
        EXPECT_EQ(c.by_ut, 0.0);
        EXPECT_EQ(c.bz_ut, 0.0);
    }
}

}  // namespace
}  // namespace kestrin_core::maps::osm_loader
