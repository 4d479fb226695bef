// The map directory and its three cell files as the modules load them.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory_resource>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/cell_memory.hpp"
#include "core/json_reader.hpp"
#include "fingerprints/magnetic.hpp"
#include "fingerprints/rf.hpp"
#include "fingerprints/visual.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kestrin_core::fingerprints::magnetic::MagneticMatcher;
using kestrin_core::fingerprints::magnetic::parse_magnetic_cells;
using kestrin_core::fingerprints::rf::parse_rf_cells;
using kestrin_core::fingerprints::rf::RfCell;
using kestrin_core::fingerprints::rf::RFMatcher;
using kestrin_core::fingerprints::visual::parse_visual_cells;
using kestrin_core::fingerprints::visual::VisualMatcher;
using kestrin_core::testing::TempDir;
using kestrin_core::testing::write_file;

constexpr const char* kHist16 = "[1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2.5]";
constexpr const char* kHist8 = "[0, 1, 0, 0, 0, 0, 0, 0]";

std::string visual_good() {
    return std::string(R"([{"x": 1, "y": 2, "z": 0},
        {"x": 3.5, "y": -4, "z": 1, "avg_luma": 12.5,
         "sig": {"a_hash": 18446744073709551615, "d_hash": 9007199254740993,
                 "intensity_hist": )") +
           kHist16 + R"(, "gradient_hist": )" + kHist8 + R"(}},
        {"x": 0, "y": 0, "z": 0, "sig": null, "avg_luma": null}])";
}
constexpr const char* kRfGood = R"([
    {"x": 1, "y": 2, "z": 3, "wifi": {"aa:bb:cc:dd:ee:ff": -61.5, "aa:bb:cc:dd:ee:01": -70}},
    {"x": 0, "y": 0, "z": 0, "wifi": {}}])";
constexpr const char* kMagneticGood =
    R"([{"x": 1, "y": 2, "z": 0, "bx_ut": 20, "by_ut": 0.5, "bz_ut": -44}])";

// A map directory with one good file per kind.
class MapDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        write("visual", visual_good());
        write("rf", kRfGood);
        write("magnetic", kMagneticGood);
    }
    void write(const std::string& kind, const std::string& text) {
        static const std::map<std::string, std::string_view> names = {
            {"visual", kestrin_core::fingerprints::visual::kMapFileName},
            {"rf", kestrin_core::fingerprints::rf::kMapFileName},
            {"magnetic", kestrin_core::fingerprints::magnetic::kMapFileName}};
        fs::create_directories(dir_ / kind);
        write_file(dir_ / kind / names.at(kind), text);
    }
    std::string kind_dir(const std::string& kind) const { return (dir_ / kind).string(); }

    TempDir dir_;
    VisualMatcher visual_;
    RFMatcher rf_;
    MagneticMatcher magnetic_;
};

TEST_F(MapDirectory, GoodFilesLoadInFileOrder) {
    ASSERT_TRUE(visual_.load_map(kind_dir("visual")));
    ASSERT_TRUE(rf_.load_map(kind_dir("rf")));
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));

    ASSERT_EQ(visual_.cells().size(), 3u);
    const auto& v0 = visual_.cells()[0];
    EXPECT_EQ(v0.x, 1.0);
    EXPECT_EQ(v0.y, 2.0);
    EXPECT_FALSE(v0.sig);
    EXPECT_FALSE(v0.avg_luma);
    const auto& v1 = visual_.cells()[1];
    ASSERT_TRUE(v1.sig);
    EXPECT_EQ(v1.sig->a_hash, 18446744073709551615u);  // exact over the whole 64-bit range
    EXPECT_EQ(v1.sig->d_hash, 9007199254740993u);      // 2^53 + 1
    EXPECT_EQ(v1.sig->intensity_hist[15], 2.5f);
    EXPECT_EQ(v1.sig->gradient_hist[1], 1.0f);
    EXPECT_EQ(v1.avg_luma, 12.5);
    EXPECT_FALSE(visual_.cells()[2].sig);  // null: absent
    EXPECT_FALSE(visual_.cells()[2].avg_luma);

    ASSERT_EQ(rf_.cells().size(), 2u);
    const auto& wifi = rf_.cells()[0].wifi;
    ASSERT_EQ(wifi.size(), 2u);
    EXPECT_EQ(wifi.key(0), "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(wifi.rssi(0), -61.5);
    EXPECT_EQ(wifi.key(1), "aa:bb:cc:dd:ee:01");
    EXPECT_EQ(wifi.rssi(1), -70.0);
    EXPECT_TRUE(rf_.cells()[1].wifi.empty());

    ASSERT_EQ(magnetic_.cells().size(), 1u);
    EXPECT_EQ(magnetic_.cells()[0].bz_ut, -44.0);
}

TEST_F(MapDirectory, OnlyAnEmptyRfMapLoadsTheRfModule) {
    TempDir only;
    fs::create_directories(only / "rf");
    write_file(only / "rf" / "rf_map.json", "[]");
    EXPECT_TRUE(rf_.load_map((only / "rf").string()));
    EXPECT_TRUE(rf_.cells().empty());
    EXPECT_FALSE(visual_.load_map((only / "visual").string()));
    EXPECT_FALSE(magnetic_.load_map((only / "magnetic").string()));
}

TEST_F(MapDirectory, AFailedLoadKeepsThePreviousCells) {
    ASSERT_TRUE(rf_.load_map(kind_dir("rf")));
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));
    const auto rf_before = rf_.cells();
    const auto magnetic_before = magnetic_.cells();
    write("rf", R"([{"x": 9, "y": 9, "z": 9, "wifi": {"k": 1, "k": 2}}])");
    write("magnetic", R"([{"x": 9, "y": 9, "z": 9, "bx_ut": 1, "by_ut": 2}])");
    EXPECT_FALSE(rf_.load_map(kind_dir("rf")));
    EXPECT_FALSE(magnetic_.load_map(kind_dir("magnetic")));
    EXPECT_EQ(rf_.cells(), rf_before);
    EXPECT_EQ(magnetic_.cells(), magnetic_before);
    // A missing file keeps them too.
    EXPECT_FALSE(rf_.load_map((dir_ / "elsewhere").string()));
    EXPECT_EQ(rf_.cells(), rf_before);
    // A good file replaces them whole.
    write("rf", "[]");
    EXPECT_TRUE(rf_.load_map(kind_dir("rf")));
    EXPECT_TRUE(rf_.cells().empty());
}

TEST_F(MapDirectory, ADirectoryInPlaceOfTheFileFailsToLoad) {
    fs::remove(dir_ / "visual" / "visual_map.json");
    fs::create_directories(dir_ / "visual" / "visual_map.json");
    EXPECT_FALSE(visual_.load_map(kind_dir("visual")));
    // A trailing separator on the directory is fine.
    EXPECT_TRUE(rf_.load_map(kind_dir("rf") + "/"));
}

// What a user can leave in place of a cell file: a named pipe (opening it for reading would wait
// for a writer), a link to /dev/zero (endless) or a file above the size bound. Each fails that
// module's load at once and keeps its cells.
TEST_F(MapDirectory, SpecialFilesInPlaceOfACellFileFailAtOnceAndKeepTheCells) {
    namespace jr = kestrin_core::core::json_reader;
    using kestrin_core::fingerprints::magnetic::MagneticCell;
    ASSERT_TRUE(rf_.load_map(kind_dir("rf")));
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));
    const auto rf_before = rf_.cells();
    const auto magnetic_before = magnetic_.cells();
    const fs::path rf_file = dir_ / "rf" / "rf_map.json";
    const fs::path magnetic_file = dir_ / "magnetic" / "magnetic_map.json";

    fs::remove(rf_file);
    ASSERT_EQ(::mkfifo(rf_file.c_str(), 0600), 0);
    fs::remove(magnetic_file);
    fs::create_symlink("/dev/zero", magnetic_file);
    EXPECT_FALSE(rf_.load_map(kind_dir("rf")));
    EXPECT_FALSE(magnetic_.load_map(kind_dir("magnetic")));
    EXPECT_EQ(rf_.cells(), rf_before);
    EXPECT_EQ(magnetic_.cells(), magnetic_before);
    auto from_pipe = jr::parse_file<std::vector<RfCell>>(rf_file.string());
    ASSERT_FALSE(from_pipe.ok());
    EXPECT_EQ(from_pipe.error(), "not a regular file: " + rf_file.string());
    auto from_zero = jr::parse_file<std::vector<MagneticCell>>(magnetic_file.string());
    ASSERT_FALSE(from_zero.ok());
    EXPECT_EQ(from_zero.error(), "not a regular file: " + magnetic_file.string());

    // The size bound is checked before anything is read.
    const fs::path good = dir_ / "good.json";
    write_file(good, kMagneticGood);
    const auto size = fs::file_size(good);
    EXPECT_TRUE(jr::parse_file<std::vector<MagneticCell>>(good.string(), size).ok());
    auto over = jr::parse_file<std::vector<MagneticCell>>(good.string(), size - 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), fmt::format("file too large ({} bytes, at most {})", size, size - 1));
}

// Memory running out while the cells are decoded (a map larger than the machine can hold) is a
// failed load of that module that keeps its cells, not an abort of the program. A child process
// loads a map once (so that the reader's buffers exist), then caps its address space just above
// what it uses and loads the map again: the fresh cell arena cannot be mapped.
TEST(CellFileMemory, RunningOutOfMemoryDuringALoadIsAFailedLoad) {
    TempDir dir;
    fs::create_directories(dir / "magnetic");
    std::string text = "[";
    for (int i = 0; i < 200000; ++i) {
        text += fmt::format("{}[{},{},0,20,0.5,-44]", i == 0 ? "" : ",", i, i % 97);
    }
    text += "]";
    write_file(dir / "magnetic" / "magnetic_map.json", text);
    const std::string kind_dir = (dir / "magnetic").string();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MagneticMatcher matcher;
        if (!matcher.load_map(kind_dir) || matcher.cells().size() != 200000) {
            ::_exit(3);
        }
        long pages = 0;
        {
            std::FILE* statm = std::fopen("/proc/self/statm", "r");
            if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
                ::_exit(4);
            }
            std::fclose(statm);
        }
        const rlim_t used =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const rlimit cap{used + (rlim_t{4} << 20), used + (rlim_t{4} << 20)};
        if (::setrlimit(RLIMIT_AS, &cap) != 0) {
            ::_exit(5);
        }
        const bool loaded = matcher.load_map(kind_dir);
        if (loaded) {
            ::_exit(1);  // the cap did not bite: the test shows nothing
        }
        ::_exit(matcher.cells().size() == 200000 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// One broken file fails its own module only.
struct BrokenFile {
    const char* name;
    const char* kind;
    std::string text;
};

class BrokenFiles : public MapDirectory, public ::testing::WithParamInterface<BrokenFile> {};

TEST_P(BrokenFiles, FailOnlyTheirOwnModule) {
    const auto& p = GetParam();
    write(p.kind, p.text);
    EXPECT_EQ(visual_.load_map(kind_dir("visual")), std::string(p.kind) != "visual");
    EXPECT_EQ(rf_.load_map(kind_dir("rf")), std::string(p.kind) != "rf");
    EXPECT_EQ(magnetic_.load_map(kind_dir("magnetic")), std::string(p.kind) != "magnetic");
}

std::string visual_with_hists(const std::string& intensity, const std::string& gradient) {
    return R"([{"x": 0, "y": 0, "z": 0, "sig": {"a_hash": 1, "d_hash": 2, "intensity_hist": )" +
           intensity + R"(, "gradient_hist": )" + gradient + "}}]";
}
std::string visual_with_hash(const std::string& a_hash) {
    return R"([{"x": 0, "y": 0, "z": 0, "sig": {"a_hash": )" + a_hash +
           R"(, "d_hash": 2, "intensity_hist": )" + kHist16 + R"(, "gradient_hist": )" + kHist8 +
           "}}]";
}

INSTANTIATE_TEST_SUITE_P(
    , BrokenFiles,
    ::testing::Values(
        BrokenFile{"RfDuplicatedBssid", "rf",
                   R"([{"x": 0, "y": 0, "z": 0, "wifi": {"aa:bb": -50, "cc": -1, "aa:bb": -60}}])"},
        BrokenFile{"RfDuplicatedCellKey", "rf",
                   R"([{"x": 0, "x": 1, "y": 0, "z": 0, "wifi": {}}])"},
        BrokenFile{"RfDuplicatedUnknownKey", "rf",
                   R"([{"x": 0, "y": 0, "z": 0, "wifi": {}, "note": 1, "note": 2}])"},
        BrokenFile{"RfMissingWifi", "rf", R"([{"x": 0, "y": 0, "z": 0}])"},
        BrokenFile{"RfTextRssi", "rf", R"([{"x": 0, "y": 0, "z": 0, "wifi": {"a": "-50"}}])"},
        BrokenFile{"RfNullRssi", "rf", R"([{"x": 0, "y": 0, "z": 0, "wifi": {"a": null}}])"},
        BrokenFile{"RfWifiArray", "rf", R"([{"x": 0, "y": 0, "z": 0, "wifi": [["a", -50]]}])"},
        BrokenFile{"RfTrailingComma", "rf", R"([{"x": 0, "y": 0, "z": 0, "wifi": {}},])"},
        BrokenFile{"RfSecondTopLevelValue", "rf", "[] []"},
        BrokenFile{"RfTopLevelObject", "rf", R"({"x": 0, "y": 0, "z": 0, "wifi": {}})"},
        BrokenFile{"RfEmptyFile", "rf", ""},
        BrokenFile{"VisualFifteenBinHistogram", "visual",
                   visual_with_hists("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]", kHist8)},
        BrokenFile{"VisualSeventeenBinHistogram", "visual",
                   visual_with_hists("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]", kHist8)},
        BrokenFile{"VisualNineBinGradient", "visual",
                   visual_with_hists(kHist16, "[1,2,3,4,5,6,7,8,9]")},
        BrokenFile{"VisualFractionalHash", "visual", visual_with_hash("1.5")},
        BrokenFile{"VisualHashWrittenAsFloat", "visual", visual_with_hash("1.0")},
        BrokenFile{"VisualNegativeHash", "visual", visual_with_hash("-1")},
        BrokenFile{"VisualHashBeyond64Bits", "visual", visual_with_hash("18446744073709551616")},
        BrokenFile{
            "VisualSignatureWithoutDHash", "visual",
            std::string(R"([{"x": 0, "y": 0, "z": 0, "sig": {"a_hash": 1, "intensity_hist": )") +
                kHist16 + R"(, "gradient_hist": )" + kHist8 + "}}]"},
        BrokenFile{"VisualTextLuma", "visual", R"([{"x": 0, "y": 0, "z": 0, "avg_luma": "dark"}])"},
        BrokenFile{"VisualMissingY", "visual", R"([{"x": 0, "z": 0}])"},
        BrokenFile{"VisualTrailingCommaInObject", "visual", R"([{"x": 0, "y": 0, "z": 0,}])"},
        BrokenFile{"VisualSecondTopLevelValue", "visual", R"([{"x": 0, "y": 0, "z": 0}] {})"},
        BrokenFile{"VisualInvalidUtf8", "visual",
                   "[{\"x\": 0, \"y\": 0, \"z\": 0, \"name\": \"\xff\xfe\"}]"},
        BrokenFile{"MagneticMissingBz", "magnetic",
                   R"([{"x": 0, "y": 0, "z": 0, "bx_ut": 1, "by_ut": 2}])"},
        BrokenFile{"MagneticDuplicatedBx", "magnetic",
                   R"([{"x": 0, "y": 0, "z": 0, "bx_ut": 1, "by_ut": 2, "bz_ut": 3, "bx_ut": 1}])"},
        BrokenFile{"MagneticNullX", "magnetic",
                   R"([{"x": null, "y": 0, "z": 0, "bx_ut": 1, "by_ut": 2, "bz_ut": 3}])"},
        BrokenFile{"MagneticArrayFormTooShort", "magnetic", "[[0, 0, 0, 1, 2]]"},
        BrokenFile{"MagneticTrailingComma", "magnetic", "[[0, 0, 0, 1, 2, 3],]"},
        BrokenFile{"MagneticSecondTopLevelValue", "magnetic", "[]\n[]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that load: unknown keys of any shape are skipped, cells may be written as arrays of
// their values, and the OSM export's layout (sorted keys, extra members, empty fingerprints,
// zero fields) reads in all three modules.
TEST_F(MapDirectory, AcceptedVariants) {
    write("visual", R"([
  {
    "feature_type": "building",
    "osm_id": null,
    "x": 12.5,
    "y": -3.0,
    "z": 0.0
  },
  [1, 2, 3, null, 4.5],
  {"x": 0, "y": 0, "z": 0, "extra": {"nested": [1, {"a": null}]}}
])");
    write("rf", R"([
  {
    "wifi": {},
    "x": 1.0,
    "y": 2.0,
    "z": 0.0
  },
  [5, 6, 7, {"ab": -40}]
])");
    write("magnetic", R"([
  {
    "bx_ut": 0.0,
    "by_ut": 0.0,
    "bz_ut": 0.0,
    "material_type": "concrete",
    "x": 1.0,
    "y": 2.0,
    "z": 0.0
  }
])");
    ASSERT_TRUE(visual_.load_map(kind_dir("visual")));
    ASSERT_TRUE(rf_.load_map(kind_dir("rf")));
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));
    ASSERT_EQ(visual_.cells().size(), 3u);
    EXPECT_EQ(visual_.cells()[0].x, 12.5);
    EXPECT_EQ(visual_.cells()[1].z, 3.0);
    EXPECT_EQ(visual_.cells()[1].avg_luma, 4.5);
    ASSERT_EQ(rf_.cells().size(), 2u);
    EXPECT_EQ(rf_.cells()[1].wifi.find("ab"), -40.0);
    EXPECT_EQ(magnetic_.cells()[0].y, 2.0);
}

TEST(CellFileErrors, NameTheKeyAndWhere) {
    auto dup = parse_rf_cells(R"([{"x": 0, "y": 0, "z": 0, "wifi": {"aa:bb": -50, "aa:bb": -1}}])");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error(), "duplicate field `aa:bb` at [0].wifi");

    auto text = parse_rf_cells(R"([{"x": 0, "y": 0, "z": 0, "wifi": {}},
                                   {"x": 0, "y": 0, "z": 0, "wifi": {"ab": "-50"}}])");
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.error().find("expected a number at [1].wifi.ab"), std::string::npos)
        << text.error();

    auto missing = parse_magnetic_cells(R"([{"x": 0, "y": 0, "z": 0, "bx_ut": 1, "by_ut": 2}])");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "missing field `bz_ut` at [0]");

    auto short_hist =
        parse_visual_cells(visual_with_hists("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]", kHist8));
    ASSERT_FALSE(short_hist.ok());
    EXPECT_EQ(short_hist.error(),
              "invalid length 15, expected an array of length 16 at [0].sig.intensity_hist");
}

// Fingerprints of any size keep file order and reject a repeated BSSID wherever it is.
TEST(CellFileErrors, LargeFingerprints) {
    for (int n : {17, 600}) {
        std::string wifi;
        for (int i = 0; i < n; ++i) {
            wifi += fmt::format("{}\"02:00:00:00:{:02x}:{:02x}\": {}", i ? ", " : "", i / 256,
                                i % 256, -i);
        }
        const std::string cell = R"({"x": 0, "y": 0, "z": 0, "wifi": {)";
        auto ok = parse_rf_cells("[" + cell + wifi + "}}]");
        ASSERT_TRUE(ok.ok()) << ok.error();
        const auto& f = ok.value()[0].wifi;
        ASSERT_EQ(f.size(), static_cast<std::size_t>(n));
        EXPECT_EQ(f.key(n - 1),
                  fmt::format("02:00:00:00:{:02x}:{:02x}", (n - 1) / 256, (n - 1) % 256));
        EXPECT_EQ(f.find("02:00:00:00:00:07"), -7.0);

        auto dup = parse_rf_cells("[" + cell + wifi + R"(, "02:00:00:00:00:03": 1}}])");
        ASSERT_FALSE(dup.ok()) << n;
        EXPECT_EQ(dup.error(), "duplicate field `02:00:00:00:00:03` at [0].wifi");
    }
}

// Cell files read from disk take integer literals beyond 64 bits in every float field as their
// nearest double (an infinity past the float range for a float); the signature hashes,
// integers, reject them.
TEST_F(MapDirectory, BigIntegersInFloatFieldsLoadFromEveryCellFile) {
    const std::string past_double = "1" + std::string(299, '0');  // 1e299, written out
    write("visual", R"([{"x": 100000000000000000000, "y": -)" + past_double +
                        R"(, "z": 0, "avg_luma": 36893488147419107329, "sig": {"a_hash": 1,
        "d_hash": 2, "intensity_hist": [1000000000000000000000000000000000000000, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "gradient_hist": )" +
                        kHist8 + "}}]");
    write("rf", R"([{"x": 18446744073709551616, "y": 0, "z": 0,
        "wifi": {"aa:bb": -100000000000000000000, "cc": -61.5}}])");
    write("magnetic", R"([[0, 0, 0, 0, -9223372036854775809, )" + past_double + "]]");
    ASSERT_TRUE(visual_.load_map(kind_dir("visual")));
    ASSERT_TRUE(rf_.load_map(kind_dir("rf")));
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));

    const auto& v = visual_.cells()[0];
    EXPECT_EQ(v.x, 1e20);
    EXPECT_EQ(v.y, -1e299);
    EXPECT_EQ(v.avg_luma, 36893488147419111424.0);
    EXPECT_EQ(v.sig->intensity_hist[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(rf_.cells()[0].x, 18446744073709551616.0);
    EXPECT_EQ(rf_.cells()[0].wifi.find("aa:bb"), -1e20);
    EXPECT_EQ(rf_.cells()[0].wifi.find("cc"), -61.5);
    EXPECT_EQ(magnetic_.cells()[0].by_ut, -9223372036854775808.0);
    EXPECT_EQ(magnetic_.cells()[0].bz_ut, 1e299);

    write("visual", visual_with_hash("100000000000000000000"));
    EXPECT_FALSE(visual_.load_map(kind_dir("visual")));
    auto parsed = parse_visual_cells(visual_with_hash("100000000000000000000"));
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(),
              "invalid value: integer `100000000000000000000`, expected at most "
              "18446744073709551615 at [0].sig.a_hash");
}

// One thread's reader keeps its buffer between files: a long file, then a short one, then the
// long one again read whole and nothing of the long one left in the short one.
TEST_F(MapDirectory, FilesOfEverySizeReadWholeOneAfterAnother) {
    std::string many = "[";
    for (int i = 0; i < 20000; ++i) {
        many += fmt::format("{}[{}, {}, 0, 1, 2, 3]", i ? ", " : "", i, -i);
    }
    many += "]";
    write("magnetic", many);
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));
    ASSERT_EQ(magnetic_.cells().size(), 20000u);
    EXPECT_EQ(magnetic_.cells().back().y, -19999.0);
    write("magnetic", "[[7, 8, 9, 1, 2, 3]]");
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));
    ASSERT_EQ(magnetic_.cells().size(), 1u);
    EXPECT_EQ(magnetic_.cells()[0].z, 9.0);
    // The short file cut where the long one went on must fail, not read the long one's rest.
    write("magnetic", "[[7, 8, 9, 1, 2, 3]");
    EXPECT_FALSE(magnetic_.load_map(kind_dir("magnetic")));
    write("magnetic", many);
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));
    EXPECT_EQ(magnetic_.cells().size(), 20000u);
}

// Reloading a map reuses the memory of the map before last: the pool stops growing after the
// second load and the cells read the same every time. (Under AddressSanitizer, returned blocks
// are poisoned: a reload that released the old cells' memory before destroying them fails.)
TEST_F(MapDirectory, ReloadsReuseTheMemoryOfTheMapBeforeLast) {
    std::string many = "[";
    for (int i = 0; i < 3000; ++i) {
        many += fmt::format("{}{{\"x\": {}, \"y\": 0, \"z\": 0, \"wifi\": {{", i ? ", " : "", i);
        for (int ap = 0; ap < 30; ++ap) {
            many += fmt::format("{}\"aa:bb:cc:dd:{:02x}:{:02x}\": {}", ap ? ", " : "", ap, i % 256,
                                -40 - ap);
        }
        many += "}}";
    }
    many += "]";
    write("rf", many);
    std::size_t mapped_after_second = 0;
    for (int load = 1; load <= 6; ++load) {
        ASSERT_TRUE(rf_.load_map(kind_dir("rf"))) << load;
        ASSERT_EQ(rf_.cells().size(), 3000u);
        EXPECT_EQ(rf_.cells().back().x, 2999.0);
        EXPECT_EQ(rf_.cells().back().wifi.find("aa:bb:cc:dd:1d:b7"), -69.0);
        EXPECT_NE(rf_.cells().get_allocator().resource(), std::pmr::get_default_resource());
        const std::size_t mapped = kestrin_core::core::cell_memory::pool_stats().mapped_bytes;
        if (load == 2) {
            mapped_after_second = mapped;
        } else if (load > 2) {
            EXPECT_EQ(mapped, mapped_after_second) << load;
        }
    }
    // A copy lives on the heap and outlives the matcher's memory.
    std::vector<RfCell> copy(rf_.cells().begin(), rf_.cells().end());
    rf_.set_cells({});
    EXPECT_EQ(copy.back().wifi.find("aa:bb:cc:dd:1d:b7"), -69.0);
}

// A 401-digit integer in any number field of a cell file is past the double range: the file
// fails to load as one holding 1e400 does (and the module keeps its cells), rather than putting
// a cell at infinity that would come back as a pose.
TEST_F(MapDirectory, IntegersPastTheDoubleRangeFailTheirCellFile) {
    ASSERT_TRUE(visual_.load_map(kind_dir("visual")));
    ASSERT_TRUE(rf_.load_map(kind_dir("rf")));
    ASSERT_TRUE(magnetic_.load_map(kind_dir("magnetic")));
    const auto visual_before = visual_.cells();
    const auto rf_before = rf_.cells();
    const auto magnetic_before = magnetic_.cells();
    const std::string past_double = "1" + std::string(400, '0');
    for (const std::string& number : {past_double, "-" + past_double, std::string("1e400")}) {
        SCOPED_TRACE(number.substr(0, 4));
        write("visual", R"([{"x": )" + number + R"(, "y": 0, "z": 0, "avg_luma": 1}])");
        write("rf", R"([{"x": 0, "y": 0, "z": 0, "wifi": {"aa:bb": )" + number + "}}]");
        write("magnetic",
              R"([{"x": 0, "y": 0, "z": 0, "bx_ut": 1, "by_ut": 2, "bz_ut": )" + number + "}]");
        EXPECT_FALSE(visual_.load_map(kind_dir("visual")));
        EXPECT_FALSE(rf_.load_map(kind_dir("rf")));
        EXPECT_FALSE(magnetic_.load_map(kind_dir("magnetic")));
        EXPECT_EQ(visual_.cells(), visual_before);
        EXPECT_EQ(rf_.cells(), rf_before);
        EXPECT_EQ(magnetic_.cells(), magnetic_before);
    }
}

TEST(CellFileErrors, HistogramValuesBeyondFloatRangeReadAsInfinity) {
    auto cells = parse_visual_cells(
        visual_with_hists("[1e300,-1e300,3.4028235e38,0,0,0,0,0,0,0,0,0,0,0,0,0]", kHist8));
    ASSERT_TRUE(cells.ok()) << cells.error();
    const auto& h = cells.value()[0].sig->intensity_hist;
    EXPECT_EQ(h[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(h[1], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(h[2], std::numeric_limits<float>::max());
}

}  // namespace
