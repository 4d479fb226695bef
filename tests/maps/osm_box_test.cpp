// The download box, its texts, the two query texts and the reading of an Overpass answer.
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maps/osm_loader.hpp"

namespace kestrin_core::maps::osm_loader {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The 2.0 radius moves latitude by 2/111 degrees each way, e.g. 37.7749 − 0.018018… =
// 37.756881981981984. Longitude moves further because that shift is also divided by the cosine of
// the latitude. The text lists min_lat,min_lon,max_lat,max_lon with every digit the double needs.
TEST(BoundingBoxTest, DefaultCentreGivesTheRecordedBoxText) {
    auto box = BoundingBox::from_center(37.7749, -122.4194, 2.0);
    EXPECT_EQ(box.box_text(),
              "37.756881981981984,-122.44219539948453,37.79291801801802,-122.39660460051546");
}

// At latitude 90 the cosine is zero, so the longitude half-width falls back to a floor: 2.0/1.11 =
// 1.8018…, i.e. 111 × 0.01 in the divisor. max_lat is clamped to 90 and printed as "90" with no
// fraction.
TEST(BoundingBoxTest, PoleUsesTheCosineFloorAndIsWrittenWithoutFraction) {
    auto box = BoundingBox::from_center(90.0, 0.0, 2.0);
    EXPECT_EQ(box.max_lat, 90.0);
    EXPECT_DOUBLE_EQ(box.max_lon, 2.0 / 1.11);
    EXPECT_DOUBLE_EQ(box.min_lon, -2.0 / 1.11);
    EXPECT_EQ(box.box_text(), "89.98198198198199,-1.8018018018018016,90,1.8018018018018016");
}

// 179.99 plus the half-width passes 180, so max_lon is clamped to 180 instead of wrapping to
// negative longitudes, while min_lon still moves west of the centre.
TEST(BoundingBoxTest, ClampsAtTheAntimeridianInsteadOfWrapping) {
    auto box = BoundingBox::from_center(0.0, 179.99, 5.0);
    EXPECT_EQ(box.max_lon, 180.0);
    EXPECT_LT(box.min_lon, 179.99);
    EXPECT_THAT(box.box_text(), ::testing::EndsWith(",180"));
}

// The radius is not checked. Zero gives a single-point box printed as integers, and a negative
// radius swaps the bounds so that min exceeds max.
TEST(BoundingBoxTest, ZeroAndNegativeRadiiAreTakenAsTheyCome) {
    auto zero = BoundingBox::from_center(10.0, 20.0, 0.0);
    EXPECT_EQ(zero.min_lat, zero.max_lat);
    EXPECT_EQ(zero.min_lon, zero.max_lon);
    EXPECT_EQ(zero.box_text(), "10,20,10,20");
    auto negative = BoundingBox::from_center(10.0, 20.0, -1.0);
    EXPECT_GT(negative.min_lat, negative.max_lat);
}

// NaN coordinates do not carry through to the box: all four bounds come out at the lower limits,
// -90 and -180.
TEST(BoundingBoxTest, NotANumberEndsAtTheLowerBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto box = BoundingBox::from_center(nan, nan, 1.0);
    EXPECT_EQ(box.min_lat, -90.0);
    EXPECT_EQ(box.max_lat, -90.0);
    EXPECT_EQ(box.min_lon, -180.0);
    EXPECT_EQ(box.max_lon, -180.0);
}

// debug() always shows at least one fraction digit ("2.0", "-180.0") and never an exponent, even
// for 1e-7 and 1e17, unlike box_text, which drops a zero fraction.
TEST(BoundingBoxTest, DebugFormKeepsOneFractionDigit) {
    BoundingBox box{1.5, 2.0, 3.5, 4.0};
    EXPECT_EQ(box.debug(),
              "BoundingBox { min_lat: 1.5, min_lon: 2.0, max_lat: 3.5, max_lon: 4.0 }");
    BoundingBox neg{-0.25, -180.0, 0.0000001, 1e17};
    EXPECT_EQ(neg.debug(),
              "BoundingBox { min_lat: -0.25, min_lon: -180.0, max_lat: 0.0000001, max_lon: "
              "100000000000000000.0 }");
}

// One parameter row: the double to print and the exact text plain_number must return for it.
struct NumberCase {
    double value;
    const char* text;
};
class PlainNumberTest : public ::testing::TestWithParam<NumberCase> {};
TEST_P(PlainNumberTest, ShortestDigitsNeverExponent) {
    EXPECT_EQ(plain_number(GetParam().value), GetParam().text);
}
// The rows cover integers written without ".0", a small value whose shortest form would use an
// exponent (1e-7), a value past 64-bit integer range (1e21) and a full-precision coordinate.
INSTANTIATE_TEST_SUITE_P(Numbers, PlainNumberTest,
                         ::testing::Values(NumberCase{90.0, "90"}, NumberCase{-180.0, "-180"},
                                           NumberCase{0.1, "0.1"}, NumberCase{1e-7, "0.0000001"},
                                           NumberCase{1e21, "1000000000000000000000"},
                                           NumberCase{-122.44219539948453, "-122.44219539948453"}));

// A round-trip check over a subnormal, the smallest normal, the largest finite value, a tiny
// negative and the inexact 0.1+0.2. The text must hold no exponent, and strtod must read it back
// to the identical double.
TEST(PlainNumberTest, ExtremesReadBackExactlyWithoutExponent) {
    for (double v : {5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1e-300, 0.1 + 0.2}) {
        const std::string text = plain_number(v);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    }
}

// Both queries share the [out:json][timeout:25] header and embed the box as
// min_lat,min_lon,max_lat,max_lon through plain_number, so 2.0 is written "2". The buildings query
// asks for ways and relations, then recurses down (">;") for skeleton nodes; the landmarks query
// asks only for nodes with any of four tag keys.
TEST(OverpassQueryTest, BuildingsAndLandmarksTextsByteForByte) {
    BoundingBox box{1.5, 2.0, 3.5, 4.0};
    EXPECT_EQ(buildings_query(box),
              "[out:json][timeout:25];\n(\n  way[\"building\"](1.5,2,3.5,4);\n"
              "  relation[\"building\"](1.5,2,3.5,4);\n);\nout body;\n>;\nout skel qt;\n");
    EXPECT_EQ(landmarks_query(box),
              "[out:json][timeout:25];\n(\n  node[\"tourism\"](1.5,2,3.5,4);\n"
              "  node[\"historic\"](1.5,2,3.5,4);\n  node[\"amenity\"](1.5,2,3.5,4);\n"
              "  node[\"leisure\"](1.5,2,3.5,4);\n);\nout body;\n");
}

// The first element carries the largest 64-bit id, nodes, tags and geometry, with lat/lon keys in
// either order and an extra "ele". The second gives lat as null, which reads as absent. The third
// has an unknown type, which is kept as text. Top-level keys such as "version" and "osm3s" are
// skipped whatever they contain.
TEST(OverpassResponseTest, ReadsElementsWithOptionalPartsAndSkipsUnknownKeys) {
    auto r = parse_overpass_response(R"({
        "version": 0.6, "osm3s": {"x": [1, {"y": null}]},
        "elements": [
            {"type": "way", "id": 18446744073709551615, "nodes": [1, 2, 3],
             "tags": {"building": "yes"},
             "geometry": [{"lat": 1, "lon": 2.5}, {"lon": 4, "lat": 3, "ele": 12}]},
            {"type": "node", "id": 7, "lat": null},
            {"type": "mystery", "id": 0, "lat": 1.25, "lon": -3}
        ]})");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& e = r->elements;
    ASSERT_EQ(e.size(), 3U);
    EXPECT_EQ(e[0].type, "way");
    EXPECT_EQ(e[0].id, 18446744073709551615ULL);
    EXPECT_FALSE(e[0].lat.has_value());
    EXPECT_EQ(e[0].tag("building"), "yes");
    EXPECT_FALSE(e[0].tag("name").has_value());
    EXPECT_EQ(*e[0].geometry, (std::vector<OsmNode>{{1.0, 2.5}, {3.0, 4.0}}));
    EXPECT_FALSE(e[1].lat.has_value());
    EXPECT_FALSE(e[1].lon.has_value());
    EXPECT_FALSE(e[1].tags.has_value());
    EXPECT_EQ(e[2].type, "mystery");
    EXPECT_EQ(e[2].lat, 1.25);
    EXPECT_EQ(e[2].lon, -3.0);
}

// Forty tags check that entries keep their insertion order and that lookup by key works on a large
// set. Repeating key3 after them must still fail, with the key named in the error.
TEST(OverpassResponseTest, ManyTagsKeepTheirOrderAndStillRejectRepeats) {
    std::string tags;
    for (int i = 0; i < 40; ++i) {
        tags += (i ? "," : "") + fmt::format(R"("key{}": "value {}")", i, i);
    }
    auto ok = parse_overpass_response(
        fmt::format(R"({{"elements": [{{"type": "n", "id": 1, "tags": {{{}}}}}]}})", tags));
    ASSERT_TRUE(ok.ok()) << ok.error();
    const auto entries = ok->elements[0].tags->entries();
    ASSERT_EQ(entries.size(), 40U);
    EXPECT_EQ(entries[39].first, "key39");
    EXPECT_EQ(entries[39].second, "value 39");
    EXPECT_EQ(ok->elements[0].tag("key7"), "value 7");
    auto twice = parse_overpass_response(fmt::format(
        R"({{"elements": [{{"type": "n", "id": 1, "tags": {{{},"key3": "again"}}}}]}})", tags));
    ASSERT_FALSE(twice.ok());
    EXPECT_THAT(twice.error(), HasSubstr("duplicate field `key3`"));
}

// An element may be a positional array of type, id, lat, lon, tags and one more slot (here null).
// A four-item array is rejected, so the trailing slots cannot be left out.
TEST(OverpassResponseTest, ArrayFormNeedsEveryField) {
    auto full = parse_overpass_response(
        R"({"elements": [["node", 5, 1.0, 2.0, {"amenity": "cafe"}, null]]})");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->elements[0].id, 5U);
    EXPECT_EQ(full->elements[0].tag("amenity"), "cafe");
    EXPECT_FALSE(parse_overpass_response(R"({"elements": [["node", 5, 1.0, 2.0]]})").ok());
}

// name labels the instantiated test, text is the answer to parse, and mentions is a piece the
// error must contain; an empty mentions only requires a failure.
struct BadAnswer {
    const char* name;
    const char* text;
    const char* mentions;
};
class BadOverpassAnswerTest : public ::testing::TestWithParam<BadAnswer> {};
TEST_P(BadOverpassAnswerTest, IsRejectedWithAReason) {
    auto r = parse_overpass_response(GetParam().text);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), HasSubstr(GetParam().mentions));
}
// The rows cover missing required fields, negative and fractional ids, duplicate keys at element
// and tag level, a non-string tag value, a geometry node without lon, trailing text after the
// object, and a body that is not JSON.
INSTANTIATE_TEST_SUITE_P(
    Answers, BadOverpassAnswerTest,
    ::testing::Values(
        BadAnswer{"NoElements", R"({"version": 0.6})", "elements"},
        BadAnswer{"NoType", R"({"elements": [{"id": 1}]})", "type"},
        BadAnswer{"NoId", R"({"elements": [{"type": "node"}]})", "id"},
        BadAnswer{"NegativeId", R"({"elements": [{"type": "node", "id": -4}]})", "-4"},
        BadAnswer{"FractionalId", R"({"elements": [{"type": "node", "id": 1.5}]})", "id"},
        BadAnswer{"TwiceGivenKey", R"({"elements": [{"type": "node", "id": 1, "id": 2}]})", "id"},
        BadAnswer{"TagTwice",
                  R"({"elements": [{"type": "n", "id": 1, "tags": {"k": "1", "k": "2"}}]})",
                  "duplicate field `k`"},
        BadAnswer{"TagNotText", R"({"elements": [{"type": "n", "id": 1, "tags": {"a": 1}}]})",
                  "string"},
        BadAnswer{"NodeWithoutLon",
                  R"({"elements": [{"type": "w", "id": 1, "geometry": [{"lat": 1}]}]})", "lon"},
        BadAnswer{"Trailing", R"({"elements": []} {})", ""},
        BadAnswer{"Garbage", "<html>busy</html>", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrin_core::maps::osm_loader
