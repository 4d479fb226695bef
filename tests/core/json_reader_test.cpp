/*
 * Checks jr::parse<T>, which reads JSON text into structs whose members are listed, by key name
 * and member pointer, in a RecordFields specialization. A record can be written as an object,
 * where keys may come in any order, unknown keys are skipped and repeated keys are refused. It can
 * also be written as an array that follows the declared field order. Every failure is a message
 * string that ends with the path of the bad value, such as `values[1]`, `sig.a_hash` or `wifi.a`.
 * The second half covers integer literals beyond 64 bits: a float field reads them as the nearest
 * value, and an integer field refuses them with the literal quoted.
 */
#include "core/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace jr = kestrin_core::core::json_reader;

namespace {

// Holds a 64-bit hash, which must come through exactly, and a three-element histogram, whose
// length is checked when read.
struct Sig {
    uint64_t a_hash = 0;
    std::array<float, 3> hist{};
};

// The field order given for it in RecordFields sets the positions in the array form, so `[2, [5,
// [1, 2, 3]], 3, 99]` reads as x = 2, sig = {5, [1, 2, 3]}, count = 3 and stamp = 99.
struct Cell {
    double x = 0;
    std::optional<Sig> sig;
    uint32_t count = 0;
    std::optional<uint64_t> stamp;
};

// The map member keeps its keys as an ordered list of pairs, as the map test shows through
// `entries`.
struct Tagged {
    std::string name;
    jr::JsonMap<double> wifi;
};

}  // namespace

template <>
struct jr::RecordFields<Sig> {
    // A field given no Presence is required: leaving out the key or writing null is an error.
    static constexpr auto fields =
        std::make_tuple(field("a_hash", &Sig::a_hash), field("hist", &Sig::hist));
};
template <>
struct jr::RecordFields<Cell> {
    // An Optional field may be null or absent in the object form but must still fill its place in
    // the array form. The Defaulted `stamp` may also be left off the end of the array.
    static constexpr auto fields = std::make_tuple(
        field("x", &Cell::x), field("sig", &Cell::sig, Presence::Optional),
        field("count", &Cell::count), field("stamp", &Cell::stamp, Presence::Defaulted));
};
template <>
struct jr::RecordFields<Tagged> {
    static constexpr auto fields =
        std::make_tuple(field("name", &Tagged::name), field("wifi", &Tagged::wifi));
};

// The skipped `junk` value holds an `"x": 2` of its own, nested two levels down, and it must not
// reach the top-level x. `sig: null` gives an empty optional, and the absent stamp stays empty.
TEST(JsonReader, ReadsObjectSkippingUnknownKeysWhateverTheirValue) {
    auto r = jr::parse<Cell>(
        R"({"junk": {"deep": [1, {"x": 2}]}, "x": 1.5, "count": 7, "sig": null, "other": "s"})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_DOUBLE_EQ(r->x, 1.5);
    EXPECT_EQ(r->count, 7u);
    EXPECT_FALSE(r->sig.has_value());
    EXPECT_FALSE(r->stamp.has_value());
}

// UINT64_MAX and 2^53 + 1 cannot both come through a double exactly, so these checks show that
// integers keep their exact value.
TEST(JsonReader, ReadsExactUnsigned64BitIntegers) {
    auto r = jr::parse<Sig>(R"({"a_hash": 18446744073709551615, "hist": [1, 2.5, 3]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->a_hash, UINT64_MAX);
    auto above53 = jr::parse<Sig>(R"({"a_hash": 9007199254740993, "hist": [0, 0, 0]})");
    ASSERT_TRUE(above53.ok());
    EXPECT_EQ(above53->a_hash, 9007199254740993ull);
}

// The name labels the generated test, and must_mention is a piece of text the error message has to
// contain.
struct BadCase {
    const char* name;
    const char* text;
    const char* must_mention;
};

class JsonReaderRejects : public ::testing::TestWithParam<BadCase> {};

// Every case is parsed as a Cell and must fail.
TEST_P(JsonReaderRejects, WithAnErrorNamingTheProblem) {
    auto r = jr::parse<Cell>(GetParam().text);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(GetParam().must_mention), std::string::npos) << r.error();
}

// The last three cases use the array and scalar forms. `[1]` is too short and a five-element array
// is too long for Cell's four fields, and both errors mention the length. A bare string is not a
// record at all.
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
        BadCase{"not_json", "garbage", ""}, BadCase{"array_too_short", R"([1])", "length"},
        BadCase{"array_too_long", R"([1, null, 2, 3, 4])", "length"},
        BadCase{"wrong_top_type", R"("text")", "record"}),
    [](const auto& info) { return std::string(info.param.name); });

// `[2, null, 3]` leaves out only the trailing Defaulted stamp, so it still reads. `[2]` also drops
// sig and count.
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

// Spaces, a newline and a tab after the value are accepted, while a second value after it is
// refused, as the trailing_value case shows.
TEST(JsonReader, WhiteSpaceAfterTopLevelValueIsFine) {
    EXPECT_TRUE(jr::parse<std::vector<Cell>>(" [ {\"x\":1,\"count\":1} ] \n\t ").ok());
}

// `b` comes before `a` in the text and stays first, so the map keeps entries in file order. The
// error for a repeated map key quotes that key in backticks.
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

// The object gets 42 keys, so repeated-key detection is tested at a size larger than the other
// tests use. Sending `k7` a second time after all of them must still fail.
TEST(JsonReader, LargeObjectsStillDetectRepeatedUnknownKeys) {
    std::string text = R"({"x": 1, "count": 2)";
    for (int i = 0; i < 40; ++i) {
        text += ", \"k" + std::to_string(i) + "\": 0";
    }
    EXPECT_TRUE(jr::parse<Cell>(text + "}").ok());
    EXPECT_FALSE(jr::parse<Cell>(text + ", \"k7\": 1}").ok());
}

// The byte 0xFF never occurs in valid UTF-8. It sits inside the value of an unknown key, so even
// strings that are skipped are checked.
TEST(JsonReader, RejectsInvalidUtf8) {
    std::string text = "{\"x\": 1, \"count\": 2, \"s\": \"\xff\"}";
    EXPECT_FALSE(jr::parse<Cell>(text).ok());
}

// ---- integer literals beyond the 64-bit range ----

struct Numbers {
    std::vector<double> values;
};

template <>
struct jr::RecordFields<Numbers> {
    static constexpr auto fields = std::make_tuple(field("values", &Numbers::values));
};

// Each case is one integer literal too large for 64 bits and the double it must read as.
struct BigIntegerCase {
    const char* name;
    const char* literal;
    double expected;  // the nearest double
};

class BigIntegerInANumberField : public ::testing::TestWithParam<BigIntegerCase> {};

// Each literal sits between ordinary numbers (and a digit-laden string) so that a value landing
// on the wrong number shows.
TEST_P(BigIntegerInANumberField, ReadsAsTheNearestDouble) {
    // The string under the unknown key `s` holds a long run of digits, and a number that leaked
    // from it would also misplace the values.
    const auto& p = GetParam();
    // The values are 1, -2.5, the case's literal, UINT64_MAX, INT64_MIN and 7. UINT64_MAX rounds
    // to the double 2^64 and INT64_MIN is exactly -2^63.
    const std::string text =
        std::string(R"({"s": "99999999999999999999999 1", "values": [1, -2.5, )") + p.literal +
        R"(, 18446744073709551615, -9223372036854775808, 7]})";
    auto r = jr::parse<Numbers>(text);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->values.size(), 6u);
    EXPECT_EQ(r->values[0], 1.0);
    EXPECT_EQ(r->values[1], -2.5);
    EXPECT_EQ(r->values[2], p.expected) << p.literal;
    EXPECT_EQ(r->values[3], 18446744073709551615.0);
    EXPECT_EQ(r->values[4], -9223372036854775808.0);
    EXPECT_EQ(r->values[5], 7.0);
}

// The positive literal is 401 digits long, a 1 followed by 400 nines. The negative literal is the
// same with a leading minus.
const std::string kDigits400(400, '9');
const std::string kPositive400 = "1" + kDigits400;
const std::string kNegative400 = "-1" + kDigits400;
// The integer part of the largest double, 1.7976931348623157e308, written out.
const std::string kLargestDouble = fmt::format("{:.0f}", std::numeric_limits<double>::max());

// "JustPastUnsigned64" is 2^64. "JustPastSigned64" is -2^63 - 1, which rounds to -2^63.
INSTANTIATE_TEST_SUITE_P(
    Cases, BigIntegerInANumberField,
    ::testing::Values(
        BigIntegerCase{"JustPastUnsigned64", "18446744073709551616", 18446744073709551616.0},
        BigIntegerCase{"JustPastSigned64", "-9223372036854775809", -9223372036854775808.0},
        BigIntegerCase{"ThirtyDigits", "123456789012345678901234567890", 1.2345678901234568e29},
        // 2^65 + 4096 lies halfway between two doubles and rounds to the even one, 2^65;
        // one more rounds up to 2^65 + 8192.
        BigIntegerCase{"HalfwayRoundsToEven", "36893488147419107328", 36893488147419103232.0},
        BigIntegerCase{"PastHalfwayRoundsUp", "36893488147419107329", 36893488147419111424.0},
        BigIntegerCase{"NegativeTwentyFiveDigits", "-1000000000000000000000000", -1e24},
        // 309 digits: the largest double's own integer part still reads.
        BigIntegerCase{"JustInsideTheDoubleRange", kLargestDouble.c_str(),
                       std::numeric_limits<double>::max()}),
    [](const auto& info) { return std::string(info.param.name); });

// An integer literal past the double range (401 digits) is refused as 1e400 is, in a double
// field, a float field, a map of numbers and at the top level, instead of reading as an infinity
// that later stands for a position; the error names the literal and where it stands.
TEST(JsonReader, IntegersPastTheDoubleRangeAreRefusedLikeAnExponentPastIt) {
    // The scalar literal 1e400 overflows a double and is refused, which sets the standard the
    // integer forms below are held to.
    ASSERT_FALSE(jr::parse<double>("1e400").ok());
    // The three literals each have 401 digits: a positive one, a negative one, and 400 nines
    // followed by a 0.
    for (const std::string& literal : {kPositive400, kNegative400, kDigits400 + "0"}) {
        SCOPED_TRACE(literal.substr(0, 3));
        // The message shows the first 32 characters of the literal, including any minus sign, and
        // a digit count that leaves out the sign. For kNegative400 that is 402 characters but 401
        // digits.
        const std::string shown = fmt::format(
            "invalid value: integer `{}... ({} digits)` out of range for a 64-bit float",
            literal.substr(0, 32), literal.size() - (literal[0] == '-' ? 1 : 0));
        // This turns a result into its error text, or into an empty optional when parsing
        // succeeded.
        const auto error_of = [](const auto& r) {
            return r.ok() ? std::optional<std::string>() : std::optional<std::string>(r.error());
        };
        // The path suffix follows where the literal sits: an array index, a nested array index, a
        // map key, or nothing at all for a top-level value.
        const std::pair<std::optional<std::string>, std::string> cases[] = {
            {error_of(jr::parse<Numbers>(R"({"s": "1", "values": [1, )" + literal + ", 2]}")),
             shown + " at values[1]"},
            {error_of(jr::parse<Sig>(R"({"a_hash": 1, "hist": [0, )" + literal + ", 0]}")),
             shown + " at hist[1]"},
            {error_of(jr::parse<Tagged>(R"({"name": "n", "wifi": {"a": )" + literal + "}}")),
             shown + " at wifi.a"},
            {error_of(jr::parse<double>(literal)), shown}};
        for (const auto& [error, expected] : cases) {
            ASSERT_TRUE(error.has_value()) << expected;
            EXPECT_EQ(*error, expected);
        }
        // Two such literals in one document: each error names its own.
        auto second = jr::parse<Numbers>(R"({"values": [-)" + kDigits400 + ", " + literal + "]}");
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(),
                  fmt::format("invalid value: integer `-{}... ({} digits)` out of range for a "
                              "64-bit float at values[0]",
                              kDigits400.substr(0, 31), kDigits400.size()));
    }
}

// 1e20 fits in a float. ±1e39 is beyond the float range of about 3.4e38, and in a float field it
// becomes ±infinity rather than an error, unlike a double field.
TEST(JsonReader, BigIntegersReadIntoFloatFieldsAndFileFieldsAlike) {
    // A float field: past the float range it is an infinity.
    auto sig = jr::parse<Sig>(
        R"({"a_hash": 1, "hist": [100000000000000000000, 1000000000000000000000000000000000000000, -1000000000000000000000000000000000000000]})");
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->hist[0], 1e20f);
    EXPECT_EQ(sig->hist[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(sig->hist[2], -std::numeric_limits<float>::infinity());
    // A map of numbers, and the top-level value itself.
    auto wifi = jr::parse<Tagged>(R"({"name": "n", "wifi": {"a": -100000000000000000000}})");
    ASSERT_TRUE(wifi.ok()) << wifi.error();
    EXPECT_EQ(wifi->wifi.entries[0].second, -1e20);
    // The literal is 2^128, beyond every float but well within the double range, and spaces around
    // a top-level value are allowed.
    auto top = jr::parse<double>("  340282366920938463463374607431768211456 ");
    ASSERT_TRUE(top.ok()) << top.error();
    EXPECT_EQ(*top, 0x1p128);
}

struct BigIntegerRejection {
    const char* name;
    const char* text;
    const char* message;  // the whole error
};

class BigIntegerInAnIntegerField : public ::testing::TestWithParam<BigIntegerRejection> {};

// The whole error text must match exactly, not just contain a piece of it.
TEST_P(BigIntegerInAnIntegerField, IsRejectedAsOutOfRange) {
    auto r = jr::parse<Cell>(GetParam().text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), GetParam().message);
}

// In the array form the fourth element is `stamp`, and the error names it by its field name.
// Negative literals in an unsigned field are refused as having the wrong sign, whatever their
// size.
INSTANTIATE_TEST_SUITE_P(
    Cases, BigIntegerInAnIntegerField,
    ::testing::Values(
        BigIntegerRejection{
            "Unsigned32", R"({"x": 1, "count": 18446744073709551616})",
            "invalid value: integer `18446744073709551616`, expected at most 4294967295 at count"},
        BigIntegerRejection{"Unsigned64",
                            R"({"x": 1, "count": 1, "sig": {"a_hash": 99999999999999999999999,
                                "hist": [0, 0, 0]}})",
                            "invalid value: integer `99999999999999999999999`, expected at most "
                            "18446744073709551615 at sig.a_hash"},
        BigIntegerRejection{"NegativeForUnsigned", R"({"x": 1, "count": -9223372036854775809})",
                            "invalid value: integer `-9223372036854775809`, expected an unsigned "
                            "integer at count"},
        BigIntegerRejection{"InTheArrayForm", R"([1, null, 2, 100000000000000000000000])",
                            "invalid value: integer `100000000000000000000000`, expected at most "
                            "18446744073709551615 at stamp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, BigIntegersKeepTheReadersOtherRules) {
    // A big literal for a text is a wrong type that names the literal.
    auto text = jr::parse<Tagged>(R"({"name": 100000000000000000000, "wifi": {}})");
    // A large literal in a string field is a type error, and the message quotes the literal in
    // full.
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(),
              "invalid type: integer `100000000000000000000`, expected a string at name");
    // Malformed numbers stay malformed, however many digits they have.
    for (const char* bad : {R"([01234567890123456789012])", R"([-012345678901234567890123])",
                            R"([123456789012345678901234x])", R"([--123456789012345678901234])",
                            R"([1234567890123456789012345.])"}) {
        EXPECT_FALSE(jr::parse<std::vector<double>>(bad).ok()) << bad;
    }
    // Very long literals are cut in the message.
    auto long_one = jr::parse<std::vector<uint64_t>>("[" + kPositive400 + "]");
    ASSERT_FALSE(long_one.ok());
    EXPECT_EQ(long_one.error(),
              "invalid value: integer `19999999999999999999999999999999... (401 digits)`, "
              "expected at most 18446744073709551615 at [0]");
    // The next document no longer knows the big integers of the previous one.
    ASSERT_TRUE(jr::parse<double>("18446744073709551616").ok());
    auto later = jr::parse<std::vector<uint64_t>>("[18446744073709551616.0]");
    ASSERT_FALSE(later.ok());
    EXPECT_NE(later.error().find("invalid type: floating point"), std::string::npos)
        << later.error();
}
