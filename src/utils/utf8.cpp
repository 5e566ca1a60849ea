/*
 * Reads, repairs and lower-cases UTF-8 on top of one classifier, read_sequence, which reports a
 * value, a length and whether the bytes were well-formed, ill-formed or cut off. decode reduces
 * that to valid or not and is what the walks in replace_invalid, to_lower and is_valid_utf8 step
 * with, each moving on by the returned length. utf8_error calls read_sequence directly, since
 * decode drops the form and the measured length that its messages need.
 */
#include "utils/utf8.hpp"

#include <utf8proc.h>

namespace larkfetch::utf8 {

namespace {

// Truncated means the text ended while every byte so far still fitted. A byte that cannot start a
// sequence is IllFormed, even as the last one.
enum class Form { WellFormed, IllFormed, Truncated };

// The sequence at text[at]. When it is not well-formed, `length` counts the bytes that still
// began a well-formed sequence (at least 1), the measure that error texts give.
struct Sequence {
    char32_t value;
    std::size_t length;
    Form form;
};

// `at` must be below text.size(), as the first byte is read unchecked. On failure the value is
// U+FFFD and the partly built one is dropped.
Sequence read_sequence(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80)
        return {b0, 1, Form::WellFormed};
    std::size_t width = 0;
    char32_t value = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        width = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        width = 3;
        value = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        width = 4;
        value = b0 & 0x07;
    } else {
        return {kReplacement, 1, Form::IllFormed};
    }
    // The second byte's range depends on the first: this is what keeps out overlong forms,
    // surrogates and values past U+10FFFF. Later bytes are plain continuation bytes.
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
        // This test comes before the read, so a short text is never read past its end. E2 82 at
        // the end returns Truncated with length 2.
        if (at + k >= text.size())
            return {kReplacement, k, Form::Truncated};
        const unsigned char b = byte(at + k);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
        if (!ok)
            return {kReplacement, k, Form::IllFormed};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, width, Form::WellFormed};
}

}  // namespace

// The length becomes 1 on failure, whatever read_sequence measured. Skipping the measured length
// instead would change how many replacements a walk yields: E2 82 at the end of a text gives two,
// one for each byte.
Scalar decode(std::string_view text, std::size_t at) {
    const Sequence s = read_sequence(text, at);
    if (s.form != Form::WellFormed)
        return {kReplacement, 1, false};
    return {s.value, s.length, true};
}

void append(std::string& out, char32_t c) {
    utf8proc_uint8_t buf[4];
    // The return value is the number of bytes written, at most 4. The buffer gets no terminator,
    // so the append below has to pass that length.
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string replace_invalid(std::string_view text) {
    std::string out;
    // Only a starting size: each invalid byte grows to the three bytes of U+FFFD, so the result
    // can be longer than the input.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Scalar s = decode(text, i);
        if (s.valid) {
            out.append(text, i, s.length);
        } else {
            out += kReplacementText;
        }
        i += s.length;
    }
    return out;
}

// One code point maps to one code point, but the byte length may change: U+212A takes three bytes
// and becomes the single byte 'k'. Offsets into the input therefore do not carry over to the
// result.
std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Scalar s = decode(text, i);
        if (s.valid) {
            append(out,
                   static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(s.value))));
        } else {
            // decode gave U+FFFD here, so the original byte is copied from the text instead of the
            // decoded value.
            out += text[i];
        }
        i += s.length;
    }
    return out;
}

}  // namespace larkfetch::utf8

namespace larkfetch {

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar s = utf8::decode(text, i);
        if (!s.valid)
            return false;
        i += s.length;
    }
    return true;
}

std::optional<std::string> utf8_error(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Sequence s = utf8::read_sequence(text, i);
        if (s.form == utf8::Form::Truncated)
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        if (s.form == utf8::Form::IllFormed)
            return "invalid utf-8 sequence of " + std::to_string(s.length) + " bytes from index " +
                   std::to_string(i);
        // Only well-formed sequences get this far, so `i` stays on a character boundary and the
        // index in a message is where the bad sequence starts.
        i += s.length;
    }
    return std::nullopt;
}

}  // namespace larkfetch
