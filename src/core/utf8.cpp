/*
 * UTF-8 helpers: a strict validator, a lossy repair that replaces bad bytes with U+FFFD, a
 * one-code-point decoder and encoder, and byte-limited cuts that never split a character. lossy
 * uses is_valid both as a fast path and to check each candidate sequence. decode enforces the same
 * overlong, surrogate and range rules as is_valid by restricting lead bytes. cut_prefix,
 * cut_suffix and skip_chars find character boundaries from continuation bits alone.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace kestrin_core::core::utf8 {

bool is_valid(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        uint32_t cp = 0;
        // The lead byte fixes the sequence length and its payload bits; a lone continuation byte
        // or a byte from F8 to FF falls into the else branch.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the string is invalid.
        if (i + len > n) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits, e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += len;
    }
    return true;
}

// Replaces every byte that does not start a well-formed UTF-8 sequence with U+FFFD, so that a
// stored row can always be read back as text.
std::string lossy(std::string_view s) {
    // Valid input is copied unchanged.
    if (is_valid(s)) {
        return std::string(s);
    }
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = 1;
        auto c = static_cast<unsigned char>(s[i]);
        // The length is guessed from the lead byte alone and checked with is_valid below.
        if (c >= 0xC0 && c < 0xE0) {
            len = 2;
        } else if (c >= 0xE0 && c < 0xF0) {
            len = 3;
        } else if (c >= 0xF0 && c < 0xF8) {
            len = 4;
        }
        // A bad sequence costs only its first byte and scanning resumes at the next one, e.g. E2
        // 28 A1 becomes U+FFFD, "(", U+FFFD.
        if (c >= 0x80 && (len == 1 || i + len > s.size() || !is_valid(s.substr(i, len)))) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// Expects i below text.size(); every return is at least 1, so a caller's loop always advances.
std::size_t decode(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= text.size()) {
            return -1;
        }
        const auto b = static_cast<unsigned char>(text[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // C0 and C1 are excluded because they could only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        int c1 = cont(1);
        if (c1 >= 0) {
            cp = (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
            return 2;
        }
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        int c1 = cont(1);
        int c2 = c1 >= 0 ? cont(2) : -1;
        if (c2 >= 0) {
            cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
            // Three-byte values below 0x800 are overlong and D800 to DFFF are surrogates; both
            // fall through to U+FFFD.
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                return 3;
            }
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        int c1 = cont(1);
        int c2 = c1 >= 0 ? cont(2) : -1;
        int c3 = c2 >= 0 ? cont(3) : -1;
        if (c3 >= 0) {
            cp = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) |
                 char32_t(c3);
            // Rejects overlong four-byte forms and, for lead F4, values past U+10FFFF.
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                return 4;
            }
        }
    }
    // Every failure consumes one byte and yields U+FFFD.
    cp = 0xFFFD;
    return 1;
}

// The byte count follows the size of cp, e.g. U+20AC is written as E2 82 AC.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

std::string_view cut_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    // Back to the start of the character that straddles the cut.
    while (end > 0 && is_continuation(text[end])) {
        --end;
    }
    return text.substr(0, end);
}

std::string_view cut_suffix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    // The result can be shorter than max_bytes, e.g. "aé" with max_bytes 1 skips the lone A9 and
    // returns an empty view.
    std::size_t start = text.size() - max_bytes;
    // On to the start of the next character.
    while (start < text.size() && is_continuation(text[start])) {
        ++start;
    }
    return text.substr(start);
}

// Each character is a lead byte plus the continuation bytes after it; a count past the end gives
// an empty view.
std::string_view skip_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (; i < text.size() && count > 0; --count) {
        ++i;
        while (i < text.size() && is_continuation(text[i])) {
            ++i;
        }
    }
    return text.substr(i);
}

}  // namespace kestrin_core::core::utf8
