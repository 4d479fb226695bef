/*
 * Makes sortable identifiers: timestamp_of cuts wall-clock seconds to 32 bits, make_bytes lays
 * them big-endian ahead of a 16-byte payload, and encode turns the 20 bytes into fixed-width
 * base-62 text. generate_at fills the payload from a per-thread generator and chains those three
 * steps; generate only supplies the current time.
 */
#include "core/ksuid.hpp"

#include <random>
#include <string_view>

namespace kestrin_core::core::ksuid {

namespace {

constexpr std::string_view kAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::mt19937_64& thread_rng() {
    // thread_local gives each thread its own engine, seeded once on that thread's first call from
    // eight random_device draws, so no lock guards it and threads keep separate sequences.
    thread_local std::mt19937_64 rng = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return rng;
}

}  // namespace

uint32_t timestamp_of(std::chrono::system_clock::time_point time) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // Before the epoch there is no seconds count to cut; pin such times to the smallest id
    // instead of wrapping round to a far-future one.
    if (secs < 0) {
        return 0;
    }
    // Only the low 32 bits survive, so a seconds count of 2^32 + 5 becomes 5.
    return static_cast<uint32_t>(static_cast<uint64_t>(secs) & 0xFFFFFFFFu);
}

Bytes make_bytes(uint32_t timestamp, const Payload& payload) {
    Bytes bytes{};
    bytes[0] = static_cast<uint8_t>(timestamp >> 24);
    bytes[1] = static_cast<uint8_t>(timestamp >> 16);
    bytes[2] = static_cast<uint8_t>(timestamp >> 8);
    bytes[3] = static_cast<uint8_t>(timestamp);
    for (std::size_t i = 0; i < kPayloadLength; ++i) {
        bytes[4 + i] = payload[i];
    }
    return bytes;
}

std::string encode(const Bytes& bytes) {
    // Long division of the 160-bit number by 62, five 32-bit words at a time; the remainders
    // are the digits from the least significant end.
    std::array<uint32_t, 5> words{};
    for (std::size_t w = 0; w < words.size(); ++w) {
        words[w] = (uint32_t{bytes[4 * w]} << 24) | (uint32_t{bytes[4 * w + 1]} << 16) |
                   (uint32_t{bytes[4 * w + 2]} << 8) | uint32_t{bytes[4 * w + 3]};
    }
    // Pre-filled with '0' so places the loop never reaches stay as leading zeros; all-zero bytes
    // give 27 zeros.
    std::string text(kTextLength, '0');
    std::size_t pos = kTextLength;
    auto is_zero = [&] {
        for (uint32_t w : words) {
            if (w != 0) {
                return false;
            }
        }
        return true;
    };
    // 62^27 exceeds 2^160, so the value reaches zero before pos does; the pos check only bounds
    // the index.
    while (!is_zero() && pos > 0) {
        uint64_t remainder = 0;
        for (uint32_t& w : words) {
            // remainder is below 62, so value stays under 62 * 2^32 and each quotient fits back
            // into 32 bits. Example: a number of 63 leaves remainder 1 twice, ending the text in
            // "11".
            const uint64_t value = (remainder << 32) | w;
            w = static_cast<uint32_t>(value / 62);
            remainder = value % 62;
        }
        text[--pos] = kAlphabet[remainder];
    }
    return text;
}

std::string generate_at(std::chrono::system_clock::time_point time) {
    Payload payload{};
    auto& rng = thread_rng();
    // Each 64-bit draw fills eight bytes, lowest byte first; 16 bytes take exactly two draws.
    for (std::size_t i = 0; i < kPayloadLength; i += 8) {
        uint64_t r = rng();
        for (std::size_t k = 0; k < 8; ++k) {
            payload[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
    }
    return encode(make_bytes(timestamp_of(time), payload));
}

std::string generate() {
    return generate_at(std::chrono::system_clock::now());
}

}  // namespace kestrin_core::core::ksuid
