/*
 * Tests cut_prefix, cut_suffix and skip_chars, which trim a text to a byte budget or drop a number
 * of characters without splitting a multibyte character. Three table-driven tests cover budget
 * zero, budgets at and above the size, and each character width either straddling or ending at the
 * cut. They also cover malformed input, where a stray continuation byte stays with the character
 * before it. The last test sweeps every budget and count over a mixed text and checks invariants
 * instead of fixed outputs, using decode and is_valid as the reference.
 */
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 = kestrin_core::core::utf8;

namespace {

// One table row: a label printed on failure, the input, the budget or count, and the expected
// result.
struct CutCase {
    const char* what;
    std::string text;
    std::size_t n;  // bytes for the cuts, characters for the skip
    std::string expected;
};

// Characters of a well-formed text, counted with the decoder.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    char32_t cp = 0;
    // decode returns the byte length of the character at i and writes its code point to cp, so
    // stepping by that length counts characters, not bytes.
    for (std::size_t i = 0; i < text.size(); i += utf8::decode(text, i, cp)) {
        ++n;
    }
    return n;
}

// "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes), repeated in both orders.
const std::string kMixed = "aé€😀b😀€éc";

}  // namespace

TEST(Utf8Cut, PrefixEndsBeforeTheCharacterThatStraddlesTheBudget) {
    // For example, in "abé" with budget 3, é takes bytes 2 and 3 and would end past the budget, so
    // the prefix stops at "ab".
    const CutCase cases[] = {
        {"ascii", "abcdef", 3, "abc"},
        {"budget zero", "abcdef", 0, ""},
        {"empty text", "", 0, ""},
        {"budget equals size", "abc", 3, "abc"},
        {"budget above size", "abc", 100, "abc"},
        {"two-byte straddles", "abé", 3, "ab"},
        {"two-byte ends at budget", "abé", 4, "abé"},
        {"three-byte straddles after one", "a€", 2, "a"},
        {"three-byte straddles after two", "a€", 3, "a"},
        {"three-byte ends at budget", "a€x", 4, "a€"},
        {"four-byte straddles", "a😀", 4, "a"},
        {"four-byte alone too wide", "😀", 3, ""},
        {"four-byte ends at budget", "a😀x", 5, "a😀"},
        {"gallery name of 20 bytes", "abcdefghijklmnop.png", 20, "abcdefghijklmnop.png"},
        {"gallery name of 21 bytes", "abcdefghijklmnopq.png", 20, "abcdefghijklmnopq.pn"},
        {"gallery é over byte 20", "abcdefghijklmnopqrsé.png", 20, "abcdefghijklmnopqrs"},
        {"gallery é ends at byte 20", "abcdefghijklmnopqré.png", 20, "abcdefghijklmnopqré"},
        // A stray continuation byte belongs to the character before it.
        {"stray continuation after cut", "ab\x80xy", 3, "ab\x80"},
        {"stray continuation at cut", "ab\x80xy", 2, "a"},
        {"only continuation bytes", "\x80\x80\x80\x80", 2, ""},
        {"truncated lead byte fits", "ab\xE2\x82", 10, "ab\xE2\x82"},
    };
    // The row's label goes into the failure message, so a failing row can be identified.
    for (const CutCase& c : cases) {
        EXPECT_EQ(utf8::cut_prefix(c.text, c.n), c.expected) << c.what;
    }
}

TEST(Utf8Cut, SuffixBeginsAtTheFirstWholeCharacterWithinTheBudget) {
    // For example, for "éab" with budget 3, the last three bytes begin in the middle of é, so the
    // suffix moves forward to "ab".
    const CutCase cases[] = {
        {"ascii", "abcdef", 3, "def"},
        {"budget zero", "abcdef", 0, ""},
        {"empty text", "", 0, ""},
        {"budget equals size", "abc", 3, "abc"},
        {"budget above size", "abc", 100, "abc"},
        {"two-byte straddles", "éab", 3, "ab"},
        {"two-byte starts at cut", "éab", 4, "éab"},
        {"three-byte straddles", "€ab", 4, "ab"},
        {"three-byte starts at cut", "x€ab", 5, "€ab"},
        {"four-byte straddles", "😀ab", 5, "ab"},
        {"four-byte starts at cut", "x😀ab", 6, "😀ab"},
        {"trailing continuation bytes", "ab\x80\x80", 2, ""},
        {"stray continuation kept with its lead", "ab\x80\x80", 3, "b\x80\x80"},
        {"only continuation bytes", "\x80\x80\x80\x80", 3, ""},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(utf8::cut_suffix(c.text, c.n), c.expected) << c.what;
    }
}

TEST(Utf8Cut, SkipDropsCharactersNotBytes) {
    // For example, skipping 3 characters of "éa€b😀c" drops é, a and €, which are six bytes, and
    // leaves "b😀c".
    const CutCase cases[] = {
        {"ascii", "abcdef", 2, "cdef"},
        {"none", "abcdef", 0, "abcdef"},
        {"all", "abcdef", 6, ""},
        {"more than there are", "abcdef", 10, ""},
        {"empty text", "", 3, ""},
        {"one of each width", "éa€b😀c", 1, "a€b😀c"},
        {"three of mixed widths", "éa€b😀c", 3, "b😀c"},
        {"five of mixed widths", "éa€b😀c", 5, "c"},
        {"four-byte characters only", "😀😀😀", 2, "😀"},
        // A stray continuation byte belongs to the character before it.
        {"leading continuation bytes", "\x80\x80xy", 1, "xy"},
        {"continuation bytes after a letter", "a\x80\x80y", 1, "y"},
        {"truncated lead byte", "\xE2\x82xy", 1, "xy"},
        {"only continuation bytes", "\x80\x80\x80", 5, ""},
    };
    for (const CutCase& c : cases) {
        EXPECT_EQ(utf8::skip_chars(c.text, c.n), c.expected) << c.what;
    }
}

// Every budget over a text of 1- to 4-byte characters: the cut pieces stay well-formed, keep to
// the budget and take as much as fits.
TEST(Utf8Cut, EveryBudgetGivesTheLongestWellFormedPiece) {
    ASSERT_TRUE(utf8::is_valid(kMixed));
    char32_t cp = 0;
    // The loop runs one past the size, so a budget above the length is covered too.
    for (std::size_t budget = 0; budget <= kMixed.size() + 1; ++budget) {
        const std::string_view head = utf8::cut_prefix(kMixed, budget);
        EXPECT_TRUE(std::string_view(kMixed).starts_with(head)) << budget;
        EXPECT_TRUE(utf8::is_valid(head)) << budget;
        EXPECT_LE(head.size(), budget);
        // Unless the whole text fits, the character after the head must overflow the budget. With
        // budget 2, the head is "a" and the next character é adds 2 bytes, giving 3, which is more
        // than 2.
        if (head.size() < kMixed.size()) {
            EXPECT_GT(head.size() + utf8::decode(kMixed, head.size(), cp), budget) << budget;
        }

        const std::string_view tail = utf8::cut_suffix(kMixed, budget);
        EXPECT_TRUE(std::string_view(kMixed).ends_with(tail)) << budget;
        EXPECT_TRUE(utf8::is_valid(tail)) << budget;
        EXPECT_LE(tail.size(), budget);
        if (tail.size() < kMixed.size()) {
            // The character just before the tail would not have fitted.
            std::size_t start = kMixed.size() - tail.size() - 1;
            // Walks back from the byte before the tail over continuation bytes, which match
            // 10xxxxxx under the 0xC0 mask, to reach that character's lead byte. The tail extended
            // by that character must then exceed the budget.
            while (start > 0 && (static_cast<unsigned char>(kMixed[start]) & 0xC0) == 0x80) {
                --start;
            }
            EXPECT_GT(kMixed.size() - start, budget) << budget;
        }
    }
    const std::size_t chars = char_count(kMixed);
    // Counting to chars + 1 covers skipping more characters than the text holds, which must leave
    // an empty rest.
    for (std::size_t count = 0; count <= chars + 1; ++count) {
        const std::string_view rest = utf8::skip_chars(kMixed, count);
        EXPECT_TRUE(std::string_view(kMixed).ends_with(rest)) << count;
        EXPECT_TRUE(utf8::is_valid(rest)) << count;
        // The rest holds exactly the remaining characters, and none once the count reaches the
        // total.
        EXPECT_EQ(char_count(rest), count < chars ? chars - count : 0) << count;
    }
}
