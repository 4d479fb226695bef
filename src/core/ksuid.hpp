// K-sortable unique identifiers: 20 bytes (32-bit big-endian Unix seconds, then 16 random
// bytes) written as 27 base-62 digits ("0-9A-Za-z"), most significant first, "0"-padded. Ids
// made in later seconds sort after earlier ones as plain text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace kestrin_core::core::ksuid {

inline constexpr std::size_t kByteLength = 20;
inline constexpr std::size_t kPayloadLength = 16;
inline constexpr std::size_t kTextLength = 27;

using Bytes = std::array<uint8_t, kByteLength>;
using Payload = std::array<uint8_t, kPayloadLength>;

// Seconds since the Unix epoch cut to the low 32 bits; times before 1970 give 0.
uint32_t timestamp_of(std::chrono::system_clock::time_point time);

Bytes make_bytes(uint32_t timestamp, const Payload& payload);

// The 27-digit text of 20 bytes read as one big-endian number.
std::string encode(const Bytes& bytes);

// A fresh identifier for the current wall-clock second, with 16 bytes from a thread-local
// generator seeded from the operating system.
std::string generate();
std::string generate_at(std::chrono::system_clock::time_point time);

}  // namespace kestrin_core::core::ksuid
