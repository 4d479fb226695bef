/*
 * Checks the two JSON value types and their printers. Json keeps keys in insertion order, while
 * SortedJson writes them sorted. to_compact writes with no blanks, and to_pretty indents with two
 * spaces per level. Numbers keep a fraction part even when zero, are written with the shortest
 * digits that read back the same, and become null when not finite.
 */
#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>

using kestrin_core::core::json_writer::Json;
using kestrin_core::core::json_writer::SortedJson;
namespace jw = kestrin_core::core::json_writer;

TEST(JsonWriter, KeepsFieldOrderAndWritesZeroAsFloat) {
    Json j;
    j["z"] = 0.0;
    j["a"] = 0.1;
    j["n"] = 3;
    EXPECT_EQ(jw::to_compact(j), R"({"z":0.0,"a":0.1,"n":3})");
}

TEST(JsonWriter, PrettyUsesTwoBlanks) {
    Json j;
    j["cells"] = Json::array({1.5});
    j["empty"] = Json::array();
    EXPECT_EQ(jw::to_pretty(j), "{\n  \"cells\": [\n    1.5\n  ],\n  \"empty\": []\n}");
}

TEST(JsonWriter, NonFiniteNumbersBecomeNull) {
    Json j = Json::array({std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(jw::to_compact(j), "[null,null]");
}

TEST(JsonWriter, ShortestRoundTripDigits) {
    Json j = Json::array({37.756881981981984, -122.44219539948453, 1e-7});
    std::string text = jw::to_compact(j);
    EXPECT_EQ(text, "[37.756881981981984,-122.44219539948453,1e-07]");
}

// The invalid byte 0xFF comes out as EF BF BD, the UTF-8 form of the replacement character U+FFFD,
// instead of making the write fail.
TEST(JsonWriter, GenericValuesSortKeysAndSurviveBadUtf8) {
    SortedJson j;
    j["b"] = 1;
    j["a"] = std::string("x\xff");
    EXPECT_EQ(jw::to_compact(j), "{\"a\":\"x\xEF\xBF\xBD\",\"b\":1}");
}
