// The cache file (name, layout, save and load) and the export into a map directory.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maps/osm_loader.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::maps::osm_loader {
namespace {

namespace fs = std::filesystem;
using testing::entry_names;
using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;

// Fixture data with one of each cell kind and both states of the optional osm_id, using negative,
// fractional and zero coordinates so that output formats can be checked exactly.
OsmMapData sample_data() {
    OsmMapData d;
    d.visual_cells = {VisualCell{-5.5, 0.0, 0.0, "building", 42},
                      VisualCell{1.25, -3.0, 0.0, "museum", std::nullopt}};
    d.rf_cells = {RfCell{-50.0, 150.0, 0.0, 7.0}};
    d.magnetic_cells = {MagneticCell{0.0, 2.5, 0.0, "brick"}};
    return d;
}

// Each corner is rounded to four decimals, so boxes that differ only past the fourth decimal share
// one file name. A tiny negative rounds to "-0.0000" and keeps its sign.
TEST(CacheNameTest, FourDecimalsPerCorner) {
    EXPECT_EQ(cache_file_name(BoundingBox::from_center(37.7749, -122.4194, 2.0)),
              "osm_map_37.7569_-122.4422_37.7929_-122.3966.json");
    EXPECT_EQ(cache_file_name(BoundingBox{-0.00001, 0.0, 90.0, 180.0}),
              "osm_map_-0.0000_0.0000_90.0000_180.0000.json");
}

// Fields appear as x, y, z, then the kind-specific ones, not sorted. Every double shows at least
// one fraction digit ("0.0", "7.0"), and an absent osm_id is written as null. The pretty form
// indents by two spaces and ends without a newline, and empty lists are written "[]".
TEST(CacheLayoutTest, PrettyAndCompactFormsAreExact) {
    EXPECT_EQ(to_pretty_json(sample_data()),
              "{\n"
              "  \"visual_cells\": [\n"
              "    {\n"
              "      \"x\": -5.5,\n"
              "      \"y\": 0.0,\n"
              "      \"z\": 0.0,\n"
              "      \"feature_type\": \"building\",\n"
              "      \"osm_id\": 42\n"
              "    },\n"
              "    {\n"
              "      \"x\": 1.25,\n"
              "      \"y\": -3.0,\n"
              "      \"z\": 0.0,\n"
              "      \"feature_type\": \"museum\",\n"
              "      \"osm_id\": null\n"
              "    }\n"
              "  ],\n"
              "  \"rf_cells\": [\n"
              "    {\n"
              "      \"x\": -50.0,\n"
              "      \"y\": 150.0,\n"
              "      \"z\": 0.0,\n"
              "      \"density\": 7.0\n"
              "    }\n"
              "  ],\n"
              "  \"magnetic_cells\": [\n"
              "    {\n"
              "      \"x\": 0.0,\n"
              "      \"y\": 2.5,\n"
              "      \"z\": 0.0,\n"
              "      \"material_type\": \"brick\"\n"
              "    }\n"
              "  ]\n"
              "}");
    EXPECT_EQ(
        to_compact_json(sample_data()),
        R"({"visual_cells":[{"x":-5.5,"y":0.0,"z":0.0,"feature_type":"building","osm_id":42},)"
        R"({"x":1.25,"y":-3.0,"z":0.0,"feature_type":"museum","osm_id":null}],)"
        R"("rf_cells":[{"x":-50.0,"y":150.0,"z":0.0,"density":7.0}],)"
        R"("magnetic_cells":[{"x":0.0,"y":2.5,"z":0.0,"material_type":"brick"}]})");
    EXPECT_EQ(to_pretty_json(OsmMapData{}),
              "{\n  \"visual_cells\": [],\n  \"rf_cells\": [],\n  \"magnetic_cells\": []\n}");
}

// Each test gets a loader whose download URL is a local port and whose box is the default centre
// with a 2.0 radius, plus a fresh temporary directory; the cache tests only touch files.
class CacheFileTest : public ::testing::Test {
  protected:
    OsmMapLoader loader_{OsmMapConfig{"http://127.0.0.1:1/", std::nullopt,
                                      BoundingBox::from_center(37.7749, -122.4194, 2.0)}};
    TempDir tmp_;
    // The cache path as the loader derives it: the given directory joined with the name computed
    // from the loader's own box.
    fs::path file_in(const fs::path& dir) const {
        return dir / cache_file_name(loader_.config().bbox);
    }
};

// save_to_cache creates missing parent directories and writes the pretty form. A second save for
// the same box replaces the file rather than appending to it or refusing.
TEST_F(CacheFileTest, SavesIntoNewParentsAndLoadsBack) {
    const auto dir = tmp_ / "a" / "b" / "osm";
    ASSERT_TRUE(loader_.save_to_cache(dir, sample_data()).ok());
    EXPECT_EQ(read_file(file_in(dir)), to_pretty_json(sample_data()));
    auto back = loader_.load_from_cache(dir);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), sample_data());

    ASSERT_TRUE(loader_.save_to_cache(dir, OsmMapData{}).ok());  // replaces the file
    auto empty = loader_.load_from_cache(dir);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), OsmMapData{});
}

// Shifting min_lat by 0.00001 leaves the four-decimal name unchanged, so a second loader reads the
// first one's file; a cache hit does not need an identical box.
TEST_F(CacheFileTest, BoxesAgreeingToFourDecimalsShareOneFile) {
    ASSERT_TRUE(loader_.save_to_cache(tmp_.path(), sample_data()).ok());
    auto box = loader_.config().bbox;
    box.min_lat += 0.00001;
    OsmMapLoader near(OsmMapConfig{"", std::nullopt, box});
    auto back = near.load_from_cache(tmp_.path());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), sample_data());
}

// Each step has its own error prefix. A regular file in the parent path fails at directory
// creation, and a directory sitting at the file's own path fails at writing.
TEST_F(CacheFileTest, SaveFailuresNameTheirStep) {
    write_file(tmp_ / "plain", "not a directory");
    auto r = loader_.save_to_cache(tmp_ / "plain" / "osm", sample_data());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("Failed to create cache directory: "));

    fs::create_directories(file_in(tmp_.path()));  // a directory where the file should go
    auto w = loader_.save_to_cache(tmp_.path(), sample_data());
    ASSERT_FALSE(w.ok());
    EXPECT_THAT(w.error(), StartsWith("Failed to write cache file: "));
}

// name labels the test, text is written as the cache file, and prefix is the step that the load
// error must name.
struct BadCache {
    const char* name;
    const char* text;
    const char* prefix;
};
class BadCacheTest : public CacheFileTest, public ::testing::WithParamInterface<BadCache> {};
// Writing at the loader's own cache path makes the load reach parsing instead of stopping at a
// missing file.
TEST_P(BadCacheTest, LoadFails) {
    write_file(file_in(tmp_.path()), GetParam().text);
    auto r = loader_.load_from_cache(tmp_.path());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith(GetParam().prefix));
}
// Structural problems (truncated text, a missing field, a null number, a missing list, a repeated
// key, a second JSON value) are parse failures. Invalid UTF-8 fails earlier, as a read failure.
INSTANTIATE_TEST_SUITE_P(
    Files, BadCacheTest,
    ::testing::Values(
        BadCache{"CutShort", "{\n  \"visual_cells\": [],\n  \"rf_cel",
                 "Failed to parse cache file: "},
        BadCache{"NoFeatureType",
                 R"({"visual_cells":[{"x":1,"y":2,"z":0}],"rf_cells":[],"magnetic_cells":[]})",
                 "Failed to parse cache file: "},
        BadCache{"NullCoordinate",
                 R"({"visual_cells":[],"rf_cells":[{"x":null,"y":2,"z":0,"density":1}],)"
                 R"("magnetic_cells":[]})",
                 "Failed to parse cache file: "},
        BadCache{"MissingList", R"({"visual_cells":[],"rf_cells":[]})",
                 "Failed to parse cache file: "},
        BadCache{"TwiceGiven",
                 R"({"visual_cells":[],"visual_cells":[],"rf_cells":[],"magnetic_cells":[]})",
                 "Failed to parse cache file: "},
        BadCache{"SecondValue", R"({"visual_cells":[],"rf_cells":[],"magnetic_cells":[]} [])",
                 "Failed to parse cache file: "},
        BadCache{"NotUtf8", "{\"visual_cells\":[\xff]}", "Failed to read cache file: "}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing directory or file is reported with the read-failure prefix, not the parse one.
TEST_F(CacheFileTest, AMissingFileIsAReadFailure) {
    auto r = loader_.load_from_cache(tmp_ / "nothing");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("Failed to read cache file: "));
}

// Loading treats an explicit null and an omitted osm_id alike and ignores unknown keys such as
// "extra". It also accepts positional arrays in field order: x, y, z, type, id for visual cells
// and x, y, z, density for RF cells.
TEST_F(CacheFileTest, OptionalIdsAndTheArrayForm) {
    write_file(file_in(tmp_.path()),
               R"({"visual_cells":[{"x":1,"y":2,"z":0,"feature_type":"a","osm_id":null},)"
               R"({"x":1,"y":2,"z":0,"feature_type":"b","extra":[1]},[3,4,0,"c",9]],)"
               R"("rf_cells":[[1,2,0,3]],"magnetic_cells":[]})");
    auto r = loader_.load_from_cache(tmp_.path());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->visual_cells.size(), 3U);
    EXPECT_FALSE(r->visual_cells[0].osm_id.has_value());
    EXPECT_FALSE(r->visual_cells[1].osm_id.has_value());
    EXPECT_EQ(r->visual_cells[2], (VisualCell{3, 4, 0, "c", 9}));
    EXPECT_EQ(r->rf_cells[0].density, 3.0);
}

// Infinity has no JSON form, so it is saved as null. Because coordinates must be numbers, that
// file then fails to load: a save can succeed while its reload fails.
TEST_F(CacheFileTest, NonFiniteNumbersAreSavedAsNullAndNoLongerLoad) {
    OsmMapData d;
    d.magnetic_cells = {MagneticCell{std::numeric_limits<double>::infinity(), 0.0, 0.0, "x"}};
    ASSERT_TRUE(loader_.save_to_cache(tmp_.path(), d).ok());
    EXPECT_THAT(read_file(file_in(tmp_.path())), HasSubstr("\"x\": null"));
    EXPECT_FALSE(loader_.load_from_cache(tmp_.path()).ok());
}

// The cache's coordinates and densities accept integer literals beyond 64 bits as their nearest
// double, up to the double range; the OSM id, an integer, rejects them and so the whole file, as
// does a number past the double range.
TEST_F(CacheFileTest, BigIntegersInFloatFieldsLoadAndInTheIdFail) {
    // x has 30 digits, y is one past the largest 64-bit unsigned value, the RF density is 1
    // followed by 300 zeros (1e300), and the magnetic x is a large negative. All of them land on
    // their nearest double, and an osm_id at the largest 64-bit unsigned value is still accepted.
    write_file(file_in(tmp_.path()),
               R"({"visual_cells":[{"x":123456789012345678901234567890,"y":-18446744073709551616,)"
               R"("z":0,"feature_type":"a","osm_id":18446744073709551615}],)"
               R"("rf_cells":[[1,2,0,1)" +
                   std::string(300, '0') +
                   R"(]],)"
                   R"("magnetic_cells":[[-36893488147419107328,0,0,"m"]]})");
    auto r = loader_.load_from_cache(tmp_.path());
    ASSERT_TRUE(r.ok()) << r.error();
    // The expected values are the rounded doubles, e.g. -36893488147419107328 becomes
    // -36893488147419103232.0.
    EXPECT_EQ(r->visual_cells[0], (VisualCell{1.2345678901234568e29, -18446744073709551616.0, 0.0,
                                              "a", 18446744073709551615ull}));
    EXPECT_EQ(r->rf_cells[0].density, 1e300);
    EXPECT_EQ(r->magnetic_cells[0].x, -36893488147419103232.0);

    // One more than the largest 64-bit unsigned value in osm_id fails the whole file. The error
    // names both the literal and its path, visual_cells[0].osm_id.
    write_file(file_in(tmp_.path()),
               R"({"visual_cells":[{"x":1,"y":2,"z":0,"feature_type":"a",)"
               R"("osm_id":18446744073709551616}],"rf_cells":[],"magnetic_cells":[]})");
    auto bad = loader_.load_from_cache(tmp_.path());
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error(), StartsWith("Failed to parse cache file: "));
    EXPECT_THAT(bad.error(), HasSubstr("integer `18446744073709551616`"));
    EXPECT_THAT(bad.error(), HasSubstr("visual_cells[0].osm_id"));

    // 320 nines exceed the largest double (about 1.8e308), so reading the float fails with an
    // out-of-range message pointing at rf_cells[0].
    write_file(file_in(tmp_.path()), R"({"visual_cells":[],"rf_cells":[[1,2,0,)" +
                                         std::string(320, '9') + R"(]],"magnetic_cells":[]})");
    auto past = loader_.load_from_cache(tmp_.path());
    ASSERT_FALSE(past.ok());
    EXPECT_THAT(past.error(), HasSubstr("out of range for a 64-bit float at rf_cells[0]"));
}

// ---- export ----

class ExportTest : public CacheFileTest {
  protected:
    // Lists the direct subfolders whose names begin with "osm-" (rfind at position 0 is a prefix
    // test), sorted by name so the order is stable. Hidden partial folders begin with "." and are
    // not counted.
    std::vector<fs::path> region_folders(const fs::path& out) const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(out)) {
            if (e.is_directory() && e.path().filename().string().rfind("osm-", 0) == 0) {
                found.push_back(e.path());
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

// A missing output path is created together with its parents. The export puts one region folder,
// "osm-" plus a date and time, into it, holding visual, rf and magnetic subfolders with one file
// each.
TEST_F(ExportTest, AMissingOutputDirectoryGetsATimestampedRegionFolder) {
    const auto out = tmp_ / "maps" / "new";
    ASSERT_TRUE(loader_.export_to_map_directory(sample_data(), out).ok());
    auto regions = region_folders(out);
    ASSERT_EQ(regions.size(), 1U);
    EXPECT_TRUE(
        std::regex_match(regions[0].filename().string(), std::regex(R"(osm-20\d{6}-\d{6})")));
    EXPECT_TRUE(fs::is_regular_file(regions[0] / "visual" / "visual_map.json"));
    EXPECT_TRUE(fs::is_regular_file(regions[0] / "rf" / "rf_map.json"));
    EXPECT_TRUE(fs::is_regular_file(regions[0] / "magnetic" / "magnetic_map.json"));
}

// Export files differ from the cache layout: each is a bare array and its keys are sorted
// alphabetically. RF cells lose density and gain an empty "wifi" object, and magnetic cells gain
// three zero field components.
TEST_F(ExportTest, FilesHoldSortedKeysZeroFieldAndNoDensity) {
    ASSERT_TRUE(loader_.export_to_map_directory(sample_data(), tmp_.path()).ok());
    const auto region = region_folders(tmp_.path()).at(0);
    EXPECT_EQ(read_file(region / "visual" / "visual_map.json"),
              "[\n  {\n    \"feature_type\": \"building\",\n    \"osm_id\": 42,\n"
              "    \"x\": -5.5,\n    \"y\": 0.0,\n    \"z\": 0.0\n  },\n"
              "  {\n    \"feature_type\": \"museum\",\n    \"osm_id\": null,\n"
              "    \"x\": 1.25,\n    \"y\": -3.0,\n    \"z\": 0.0\n  }\n]");
    EXPECT_EQ(read_file(region / "rf" / "rf_map.json"),
              "[\n  {\n    \"wifi\": {},\n    \"x\": -50.0,\n    \"y\": 150.0,\n"
              "    \"z\": 0.0\n  }\n]");
    EXPECT_EQ(read_file(region / "magnetic" / "magnetic_map.json"),
              "[\n  {\n    \"bx_ut\": 0.0,\n    \"by_ut\": 0.0,\n    \"bz_ut\": 0.0,\n"
              "    \"material_type\": \"brick\",\n    \"x\": 0.0,\n    \"y\": 2.5,\n"
              "    \"z\": 0.0\n  }\n]");
}

// Empty lists still produce all three files, each holding exactly "[]".
TEST_F(ExportTest, EmptyDataWritesThreeEmptyArrays) {
    ASSERT_TRUE(loader_.export_to_map_directory(OsmMapData{}, tmp_.path()).ok());
    const auto region = region_folders(tmp_.path()).at(0);
    EXPECT_EQ(read_file(region / "visual" / "visual_map.json"), "[]");
    EXPECT_EQ(read_file(region / "rf" / "rf_map.json"), "[]");
    EXPECT_EQ(read_file(region / "magnetic" / "magnetic_map.json"), "[]");
}

// Export only adds a new region folder: map files already in the output, hidden folders and other
// files keep their exact content. Two exports in the same second still get two distinct folders,
// and their files match.
TEST_F(ExportTest, NeverWritesIntoFoldersItDidNotCreate) {
    // The output directory is itself a map directory, holds a hidden folder and the user's map.
    const auto out = tmp_.path();
    write_file(out / "visual" / "visual_map.json", "[\"user visual\"]");
    write_file(out / "rf" / "rf_map.json", "[\"user rf\"]");
    write_file(out / "magnetic" / "magnetic_map.json", "[\"user magnetic\"]");
    write_file(out / ".hidden" / "note", "x");
    write_file(out / "readme.txt", "x");
    ASSERT_TRUE(loader_.export_to_map_directory(sample_data(), out).ok());
    ASSERT_TRUE(loader_.export_to_map_directory(sample_data(), out).ok());  // same second
    EXPECT_EQ(read_file(out / "visual" / "visual_map.json"), "[\"user visual\"]");
    EXPECT_EQ(read_file(out / "rf" / "rf_map.json"), "[\"user rf\"]");
    EXPECT_EQ(read_file(out / "magnetic" / "magnetic_map.json"), "[\"user magnetic\"]");
    auto regions = region_folders(out);
    ASSERT_EQ(regions.size(), 2U);  // one new folder per export
    for (const auto& r : regions) {
        EXPECT_EQ(read_file(r / "rf" / "rf_map.json"),
                  read_file(regions[0] / "rf" / "rf_map.json"));
    }
}

// An output path that is a regular file fails when the region folder is created, before any map
// file is written.
TEST_F(ExportTest, AnOutputPathThatIsAFileFailsAtTheRegionFolder) {
    write_file(tmp_ / "file", "x");
    auto r = loader_.export_to_map_directory(sample_data(), tmp_ / "file");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("Failed to create region directory: "));
}

// The superuser ignores the read-only bits, so the test is skipped then. Permissions are restored
// before the assertions so the temporary directory can still be removed if one fails. The failed
// export must leave the directory empty, with no partial folder.
TEST_F(ExportTest, AReadOnlyOutputDirectoryFailsWithoutPartialFiles) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    const auto out = tmp_ / "locked";
    fs::create_directories(out);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = loader_.export_to_map_directory(sample_data(), out);
    fs::permissions(out, fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("Failed to create region directory: "));
    EXPECT_TRUE(fs::is_empty(out));
}

// Holds the process's file size limit for a scope; writes beyond it fail with EFBIG instead of
// raising SIGXFSZ.
class FileSizeLimit {
  public:
    // Saves the current limit so the destructor can restore it, and ignores SIGXFSZ so an
    // over-limit write returns an error instead of ending the process. Only the soft limit is
    // lowered; the hard limit is kept.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved_.rlim_max};
        applied_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Puts back the saved limit and the saved handler when the scope ends, including when an
    // assertion inside it returns early.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // False when setrlimit failed. The tests assert on it so that a limit that never took effect
    // cannot pass unnoticed.
    bool applied() const { return applied_; }

  private:
    // The limit in force before construction, restored on destruction.
    rlimit saved_{};
    // The SIGXFSZ handler that std::signal returned when it was replaced, restored on destruction.
    void (*previous_)(int) = SIG_DFL;
    bool applied_ = false;
};

// A failure between two files (the visual file is written, the RF file no longer fits the disk)
// leaves no region folder at all, hidden or not: nothing half-written can be selected and fail.
TEST_F(ExportTest, AFailureBetweenTwoFilesLeavesNoRegionBehind) {
    // 200 identical RF cells make the RF file far larger than the 4096-byte limit, while the
    // visual file stays well below it, so the failure lands between the two files.
    const auto out = tmp_ / "maps";
    OsmMapData data = sample_data();
    data.rf_cells.assign(200, RfCell{1.0, 2.0, 0.0, 1.0});  // about 14 KB of RF cells
    std::string error;
    {
        // The limit is scoped so that it is lifted again before the second export below.
        FileSizeLimit limit(4096);  // the visual file (about 300 bytes) fits
        ASSERT_TRUE(limit.applied());
        auto r = loader_.export_to_map_directory(data, out);
        ASSERT_FALSE(r.ok());
        error = r.error();
    }
    // The error names the file that failed and carries the system's "too large" text for the size
    // error.
    EXPECT_THAT(error, StartsWith("Failed to write rf_map.json: "));
    EXPECT_THAT(error, HasSubstr("too large"));
    EXPECT_TRUE(fs::is_directory(out));
    // The output directory itself is kept but left empty: the partly written region is gone.
    EXPECT_EQ(entry_names(out), std::vector<std::string>{});
    // The next export, with room, writes a whole region.
    ASSERT_TRUE(loader_.export_to_map_directory(data, out).ok());
    const auto regions = region_folders(out);
    ASSERT_EQ(regions.size(), 1U);
    EXPECT_EQ(entry_names(out), std::vector<std::string>{regions[0].filename().string()});
    EXPECT_EQ(entry_names(regions[0]), (std::vector<std::string>{"magnetic", "rf", "visual"}));
}

// What an export killed half-way left (a hidden folder named after its process) is removed by the
// next export; the folder of an export still running in another process is left alone.
TEST_F(ExportTest, TheNextExportRemovesWhatAKilledExportLeft) {
    const auto out = tmp_ / "maps";
    // Forking a child that exits at once and reaping it gives a process id that no longer runs,
    // which names a folder the way a killed export would leave it.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string killed = fmt::format(".osm-partial-{}-20260101-000000-1", gone);
    // The parent of the test process stays alive throughout, so a folder named with its id stands
    // for an export still in progress.
    const std::string running = fmt::format(".osm-partial-{}-20260101-000000-1", ::getppid());
    write_file(out / killed / "visual" / "visual_map.json", "[{\"x\": 1");  // torn
    write_file(out / running / "visual" / "visual_map.json", "[]");
    write_file(out / ".hidden" / "note", "the user's");
    // The export must remove the dead process's partial folder and keep both the live one and the
    // user's hidden folder, while still adding exactly one region.
    ASSERT_TRUE(loader_.export_to_map_directory(sample_data(), out).ok());
    EXPECT_FALSE(fs::exists(out / killed));
    EXPECT_TRUE(fs::exists(out / running / "visual" / "visual_map.json"));
    EXPECT_EQ(read_file(out / ".hidden" / "note"), "the user's");
    EXPECT_EQ(region_folders(out).size(), 1U);
}

// The cache file is replaced whole: a save that fails half-way keeps the previous file.
TEST_F(CacheFileTest, AFailedSaveKeepsThePreviousCacheFile) {
    // The first save creates the file that must survive; the second save's 500-cell RF list then
    // exceeds the 4096-byte limit.
    ASSERT_TRUE(loader_.save_to_cache(tmp_.path(), sample_data()).ok());
    const std::string before = read_file(file_in(tmp_.path()));
    OsmMapData big = sample_data();
    big.rf_cells.assign(500, RfCell{1.0, 2.0, 0.0, 1.0});
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.applied());
        auto r = loader_.save_to_cache(tmp_.path(), big);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error(), StartsWith("Failed to write cache file: "));
    }
    // After the failed save the old content is intact, no temporary file is left beside it, and
    // the old file still loads.
    EXPECT_EQ(read_file(file_in(tmp_.path())), before);
    EXPECT_EQ(entry_names(tmp_.path()), std::vector<std::string>{file_in(tmp_.path()).filename()});
    EXPECT_TRUE(loader_.load_from_cache(tmp_.path()).ok());
}

// A pipe or a link to a device in place of the cache file is a read failure at once (a cache
// miss for the download), never a wait or an endless read.
TEST_F(CacheFileTest, SpecialFilesInPlaceOfTheCacheAreReadFailures) {
    // mkfifo puts a named pipe at the cache path. Opening it for reading would block without a
    // writer, so the load must reject it by file type before reading.
    const fs::path file = file_in(tmp_.path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto from_pipe = loader_.load_from_cache(tmp_.path());
    ASSERT_FALSE(from_pipe.ok());
    EXPECT_EQ(from_pipe.error(), "Failed to read cache file: not a regular file: " + file.string());
    fs::remove(file);
    // A link to /dev/zero would read without end. It is also rejected by type, and the message
    // names the link's own path.
    fs::create_symlink("/dev/zero", file);
    auto from_zero = loader_.load_from_cache(tmp_.path());
    ASSERT_FALSE(from_zero.ok());
    EXPECT_EQ(from_zero.error(), "Failed to read cache file: not a regular file: " + file.string());
}

}  // namespace
}  // namespace kestrin_core::maps::osm_loader
