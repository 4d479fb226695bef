#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace jr = kestrin_core::core::json_reader;

namespace {

struct Sig {
    uint64_t a_hash = 0;
    std::array<float, 3> hist{};
};

struct Cell {
    double x = 0;
    std::optional<Sig> sig;
    uint32_t count = 0;
    std::optional<uint64_t> stamp;
};

struct Tagged {
    std::string name;
    jr::JsonMap<double> wifi;
};

}  // namespace

template <>
struct jr::RecordFields<Sig> {
    static constexpr auto fields =
        std::make_tuple(field("a_hash", &Sig::a_hash), field("hist", &Sig::hist));
};
template <>
struct jr::RecordFields<Cell> {
    static constexpr auto fields = std::make_tuple(
        field("x", &Cell::x), field("sig", &Cell::sig, Presence::Optional),
        field("count", &Cell::count), field("stamp", &Cell::stamp, Presence::Defaulted));
};
template <>
struct jr::RecordFields<Tagged> {
    static constexpr auto fields =
        std::make_tuple(field("name", &Tagged::name), field("wifi", &Tagged::wifi));
};

TEST(JsonReader, ReadsObjectSkippingUnknownKeysWhateverTheirValue) {
    auto r = jr::parse<Cell>(
        R"({"junk": {"deep": [1, {"x": 2}]}, "x": 1.5, "count": 7, "sig": null, "other": "s"})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_DOUBLE_EQ(r->x, 1.5);
    EXPECT_EQ(r->count, 7u);
    EXPECT_FALSE(r->sig.has_value());
    EXPECT_FALSE(r->stamp.has_value());
}

TEST(JsonReader, ReadsExactUnsigned64BitIntegers) {
    auto r = jr::parse<Sig>(R"({"a_hash": 18446744073709551615, "hist": [1, 2.5, 3]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->a_hash, UINT64_MAX);
    auto above53 = jr::parse<Sig>(R"({"a_hash": 9007199254740993, "hist": [0, 0, 0]})");
    ASSERT_TRUE(above53.ok());
    EXPECT_EQ(above53->a_hash, 9007199254740993ull);
}

struct BadCase {
    const char* name;
    const char* text;
    const char* must_mention;
};

class JsonReaderRejects : public ::testing::TestWithParam<BadCase> {};

TEST_P(JsonReaderRejects, WithAnErrorNamingTheProblem) {
    auto r = jr::parse<Cell>(GetParam().text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(GetParam().must_mention), std::string::npos) << r.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonReaderRejects,
    ::testing::Values(
        BadCase{"missing", R"({"x": 1})", "count"},
        BadCase{"duplicate_known", R"({"x": 1, "count": 2, "x": 3})", "x"},
        BadCase{"duplicate_unknown", R"({"x": 1, "count": 2, "zz": 1, "zz": 2})", "zz"},
        BadCase{"fraction_for_integer", R"({"x": 1, "count": 2.0})", "count"},
        BadCase{"negative_for_unsigned", R"({"x": 1, "count": -1})", "count"},
        BadCase{"too_large_for_u32", R"({"x": 1, "count": 4294967296})", "count"},
        BadCase{"string_for_number", R"({"x": "1", "count": 2})", "x"},
        BadCase{"null_for_required", R"({"x": null, "count": 2})", "x"},
        BadCase{"array_wrong_length", R"({"x": 1, "count": 2, "sig": {"a_hash": 1, "hist": [1]}})",
                "length"},
        BadCase{"hash_fraction", R"({"x": 1, "count": 2, "sig": {"a_hash": 1.5, "hist": [1,2,3]}})",
                "a_hash"},
        BadCase{"trailing_value", R"({"x": 1, "count": 2} {})", ""},
        BadCase{"trailing_comma", R"({"x": 1, "count": 2,})", ""},
        BadCase{"not_json", "garbage", ""},
        BadCase{"array_too_short", R"([1])", "length"},
        BadCase{"array_too_long", R"([1, null, 2, 3, 4])", "length"},
        BadCase{"wrong_top_type", R"("text")", "record"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, AcceptsRecordAsArrayWithOnlyDefaultedTailLeftOut) {
    auto full = jr::parse<Cell>(R"([2, [5, [1, 2, 3]], 3, 99])");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->sig->a_hash, 5u);
    EXPECT_EQ(full->stamp, 99u);
    auto short_form = jr::parse<Cell>(R"([2, null, 3])");
    ASSERT_TRUE(short_form.ok()) << short_form.error();
    EXPECT_FALSE(short_form->stamp.has_value());
    // The optional (not defaulted) field must be present in the array form.
    EXPECT_FALSE(jr::parse<Cell>(R"([2])").ok());
}

TEST(JsonReader, WhiteSpaceAfterTopLevelValueIsFine) {
    EXPECT_TRUE(jr::parse<std::vector<Cell>>(" [ {\"x\":1,\"count\":1} ] \n\t ").ok());
}

TEST(JsonReader, MapsKeepFileOrderAndRejectRepeatedKeys) {
    auto r = jr::parse<Tagged>(R"({"name": "n", "wifi": {"b": -50, "a": -60.5}})");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->wifi.entries.size(), 2u);
    EXPECT_EQ(r->wifi.entries[0].first, "b");
    EXPECT_DOUBLE_EQ(r->wifi.entries[1].second, -60.5);
    auto dup = jr::parse<Tagged>(R"({"name": "n", "wifi": {"a": 1, "a": 2}})");
    ASSERT_FALSE(dup.ok());
    EXPECT_NE(dup.error().find("`a`"), std::string::npos) << dup.error();
}

TEST(JsonReader, LargeObjectsStillDetectRepeatedUnknownKeys) {
    std::string text = R"({"x": 1, "count": 2)";
    for (int i = 0; i < 40; ++i) {
        text += ", \"k" + std::to_string(i) + "\": 0";
    }
    EXPECT_TRUE(jr::parse<Cell>(text + "}").ok());
    EXPECT_FALSE(jr::parse<Cell>(text + ", \"k7\": 1}").ok());
}

TEST(JsonReader, RejectsInvalidUtf8) {
    std::string text = "{\"x\": 1, \"count\": 2, \"s\": \"\xff\"}";
    EXPECT_FALSE(jr::parse<Cell>(text).ok());
}
