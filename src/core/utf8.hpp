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

// Cutting a text for display without splitting a character. A character starts at every byte
// that is not a continuation byte (10xxxxxx); a stray continuation byte belongs to the character
// before it. The results are views into `text`.

// The longest prefix of at most `max_bytes` bytes that ends where a character starts (or at the
// end of the text); the whole text when it has at most `max_bytes` bytes.
std::string_view cut_prefix(std::string_view text, std::size_t max_bytes);
// The longest suffix of at most `max_bytes` bytes that begins where a character starts; the whole
// text when it has at most `max_bytes` bytes.
std::string_view cut_suffix(std::string_view text, std::size_t max_bytes);
// The text without its first `count` characters (characters, not bytes); empty when it has no
// more than `count`.
std::string_view skip_chars(std::string_view text, std::size_t count);

}  // namespace kestrin_core::core::utf8
