// UTF-8 checks for texts that come from outside (file names, log messages, database rows).
#pragma once

#include <string>
#include <string_view>

namespace kestrin_core::core::utf8 {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid(std::string_view s);
// Replaces every byte that does not start a well-formed sequence with U+FFFD.
std::string lossy(std::string_view s);

}  // namespace kestrin_core::core::utf8
