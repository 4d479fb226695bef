/*
 * Checks the ksuid helpers. make_bytes packs a 32-bit seconds value in big-endian order ahead of a
 * 16-byte payload, and encode writes those bytes as a fixed-width, zero-padded base-62 number of
 * kTextLength characters. Because the seconds come first and every id has the same width, text
 * order follows time order. timestamp_of turns a clock time into those seconds, keeping only the
 * low 32 bits and giving 0 for times before the epoch. generate_at and generate build complete
 * ids, and are checked here for length, order, alphabet and uniqueness.
 */
#include "core/ksuid.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kestrin_core::core::ksuid {
namespace {

struct EncodeCase {
    uint32_t timestamp;
    // All 16 payload bytes are set to this value.
    uint8_t fill;  // every payload byte
    const char* text;
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTwentySevenBase62Digits) {
    const auto& c = GetParam();
    Payload payload;
    payload.fill(c.fill);
    EXPECT_EQ(encode(make_bytes(c.timestamp, payload)), c.text);
}

// All-zero input gives all '0' digits, which is the smallest id. All-ones input gives the largest
// id.
INSTANTIATE_TEST_SUITE_P(Ksuid, EncodeTest,
                         ::testing::Values(EncodeCase{0, 0x00, "000000000000000000000000000"},
                                           EncodeCase{0xFFFFFFFFu, 0xFF,
                                                      "aWgEPTl1tmebfsQzFP4bxwgy80V"},
                                           EncodeCase{1, 0x00, "000007n42DGM5Tflk9n8mt7Fhc8"}));

TEST(Ksuid, EncodesAReferenceIdentifier) {
    const Payload payload{0xB5, 0xA1, 0xCD, 0x34, 0xB5, 0xF9, 0x9D, 0x11,
                          0x54, 0xFB, 0x68, 0x53, 0x34, 0x5C, 0x97, 0x35};
    EXPECT_EQ(encode(make_bytes(107608047, payload)), "0ujtsYcgvSTl8PAuAdqWYSMnLOv");
}

TEST(Ksuid, PutsTheSecondsFirstInBigEndianOrder) {
    Payload payload{};
    payload[15] = 1;
    const Bytes bytes = make_bytes(0x01020304u, payload);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    EXPECT_EQ(bytes[2], 3);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(bytes[19], 1);
    // The payload's last byte is the least significant digit.
    EXPECT_EQ(encode(make_bytes(0, payload)), "000000000000000000000000001");
}

// 2^32 + 5 seconds wraps to 5, and -10 seconds gives 0 rather than wrapping.
TEST(Ksuid, TimestampIsUnixSecondsCutTo32Bits) {
    using namespace std::chrono;
    EXPECT_EQ(timestamp_of(system_clock::time_point{seconds{1'700'000'000}}), 1'700'000'000u);
    EXPECT_EQ(timestamp_of(system_clock::time_point{seconds{(int64_t{1} << 32) + 5}}), 5u);
    EXPECT_EQ(timestamp_of(system_clock::time_point{seconds{-10}}), 0u);
}

// The times run from 0 up to the largest 32-bit value, so the whole seconds range has to keep its
// order as text.
TEST(Ksuid, IdsOfLaterSecondsSortAfterEarlierOnes) {
    using namespace std::chrono;
    std::string previous;
    for (int64_t s : {0LL, 1LL, 61LL, 1'000'000LL, 1'700'000'000LL, 4'294'967'295LL}) {
        const std::string id = generate_at(system_clock::time_point{seconds{s}});
        ASSERT_EQ(id.size(), kTextLength);
        EXPECT_LT(previous, id) << "second " << s;
        previous = id;
    }
}

// 2000 ids are generated, each must have the full length and use only digits and ASCII letters,
// and all of them must differ.
TEST(Ksuid, GeneratedIdsAreDistinctAndUseTheAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = generate();
        ASSERT_EQ(id.size(), kTextLength);
        for (char ch : id) {
            ASSERT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= 'a' && ch <= 'z'))
                << id;
        }
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

}  // namespace
}  // namespace kestrin_core::core::ksuid
