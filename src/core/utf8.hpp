// UTF-8 checks for texts that come from outside (file names, log messages, database rows).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin_core::core::utf8 {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid(std::string_view s);
// Replaces every byte that does not start a well-formed sequence with U+FFFD.
std::string lossy(std::string_view s);

// Decodes the character at text[i] (i < text.size()); returns its length in bytes, or 1 with
// cp = U+FFFD for a byte that does not start a well-formed sequence.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp);
// Appends the UTF-8 form of cp.
void append(std::string& out, char32_t cp);

}  // namespace kestrin_core::core::utf8
