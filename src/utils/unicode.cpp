/*
 * Decodes and checks UTF-8 by hand. decode_utf8 turns the bytes at an index into a code point and
 * moves that index on, and is_valid_utf8 repeats this until the text ends or a step fails.
 * utf8_error makes its own walk, because it must tell a cut-off sequence from a bad one, which an
 * empty optional cannot express. is_white_space stands apart and tests a code point that is
 * already decoded.
 */
#include "utils/unicode.hpp"

namespace larkfetch {

// The first byte is read without a bounds check, so `i` must be below text.size(). A failure moves
// `i` by exactly one byte, which lets a caller resume: in E2 82 41 the first two bytes fail one by
// one and 41 then decodes as 'A'.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len;
    char32_t cp;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return std::nullopt;
    }
    if (i + len > text.size()) {
        ++i;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return std::nullopt;
        }
        // Each continuation byte adds six low bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size())
        if (!decode_utf8(text, i))
            return false;
    return true;
}

std::optional<std::string> utf8_error(std::string_view text) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t width = b0 >= 0xC2 && b0 <= 0xDF   ? 2
                            : b0 >= 0xE0 && b0 <= 0xEF ? 3
                            : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                       : 0;
        auto invalid = [&](std::size_t len) {
            return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
                   std::to_string(i);
        };
        if (width == 0)
            return invalid(1);
        // The second byte's range depends on the first (no overlongs, surrogates or values
        // past U+10FFFF); later bytes are plain continuation bytes.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
        for (std::size_t k = 1; k < width; ++k) {
            // The end is tested before the byte is read, and only once the earlier bytes have
            // passed. E2 82 at the end of the text is therefore incomplete, while E2 41 is
            // invalid.
            if (i + k >= text.size())
                return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            const unsigned char b = byte(i + k);
            // `k` equals the number of bytes accepted before this one, so it serves as the
            // reported length: E2 82 41 gives 2, and E0 80 gives 1 because E0 needs at least A0
            // next.
            const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
            if (!ok)
                return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace larkfetch
