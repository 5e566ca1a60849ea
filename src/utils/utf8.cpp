/*
 * Decodes, repairs, lower-cases and validates UTF-8, with read_sequence as the one judge of what
 * is well-formed. The whole-text functions walk forward with decode, which makes a bad sequence a
 * one-byte step. Utf8Checker takes a text in pieces: feed first completes a sequence cut by the
 * previous piece's end, then check scans the rest and stores a new cut tail. The first error
 * sticks, and a cut sequence becomes an error only in finish, so that call belongs after the last
 * piece.
 */
#include "utils/utf8.hpp"

#include <algorithm>
#include <cstring>

#include <utf8proc.h>

namespace larkfetch::utf8 {

namespace {

// Truncated means the text ended while its bytes still fitted, so more input could complete the
// sequence; no further input can mend IllFormed.
enum class Form { WellFormed, IllFormed, Truncated };

// The sequence at text[at]. When it is not well-formed, `length` counts the bytes that still
// began a well-formed sequence (at least 1), the measure that error texts give.
struct Sequence {
    char32_t value;
    std::size_t length;
    Form form;
};

// Needs at < text.size(), since the first byte is read unchecked. For E2 82 AC the value grows
// from 0x02 to 0x82 to 0x20AC, six bits per continuation byte.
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
        // Tested before the byte is read. E2 82 at the end gives Truncated with length 2, while E2
        // 82 41 gives IllFormed with length 2, leaving 41 outside the sequence.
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

Scalar decode(std::string_view text, std::size_t at) {
    const Sequence s = read_sequence(text, at);
    // Steps one byte whatever length was measured, so a bad sequence can yield several invalid
    // results: E2 82 41 gives two, then "A".
    if (s.form != Form::WellFormed)
        return {kReplacement, 1, false};
    return {s.value, s.length, true};
}

void append(std::string& out, char32_t c) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string replace_invalid(std::string_view text) {
    std::string out;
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

// Maps code point to code point and keeps invalid bytes as they are. The byte length can change
// (the three-byte KELVIN SIGN becomes "k"), so offsets into the input don't carry over to the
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
            out += text[i];
        }
        i += s.length;
    }
    return out;
}

}  // namespace larkfetch::utf8

namespace larkfetch {

namespace {

std::string invalid_sequence_text(std::size_t length, std::uint64_t index) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
           std::to_string(index);
}

}  // namespace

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
    Utf8Checker checker;
    checker.feed(text);
    return checker.finish();
}

void Utf8Checker::feed(std::string_view piece) {
    if (error_ || piece.empty())
        return;
    // Index of this piece's first byte in the whole text; error positions count from the start of
    // the text, not of the piece.
    const std::uint64_t base = received_;
    received_ += piece.size();
    std::size_t at = 0;
    if (cut_length_ > 0) {
        // Complete the cut sequence with as many of the new bytes as a sequence can take; it
        // either reads now or is still cut (when the piece is shorter than what it lacks).
        const std::size_t taken = std::min(piece.size(), sizeof cut_ - cut_length_);
        char joined[sizeof cut_];
        std::memcpy(joined, cut_, cut_length_);
        std::memcpy(joined + cut_length_, piece.data(), taken);
        const std::string_view start(joined, cut_length_ + taken);
        // The held bytes were already counted in received_, so the sequence began that far before
        // this piece.
        const std::uint64_t start_index = base - cut_length_;
        const utf8::Sequence s = utf8::read_sequence(start, 0);
        if (s.form == utf8::Form::Truncated) {
            std::memcpy(cut_, joined, start.size());
            cut_length_ = start.size();
            return;
        }
        if (s.form == utf8::Form::IllFormed) {
            error_ = invalid_sequence_text(s.length, start_index);
            return;
        }
        // Skips only the bytes this piece gave to the sequence. The held bytes alone were
        // truncated, so s.length is larger and the subtraction can't wrap: with E2 82 held and AC
        // arriving, at becomes 1.
        at = s.length - cut_length_;
        cut_length_ = 0;
    }
    check(piece, at, base);
}

void Utf8Checker::check(std::string_view text, std::size_t at, std::uint64_t base) {
    const std::size_t size = text.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (at < size) {
        // Most of a listing is ASCII: pass over it eight bytes at a time.
        while (at + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, sizeof word);
            // Tests the top bit of all eight bytes at once, which works in either byte order.
            if (word & 0x8080808080808080ULL)
                break;
            at += 8;
        }
        while (at < size && bytes[at] < 0x80)
            ++at;
        if (at == size)
            return;
        const utf8::Sequence s = utf8::read_sequence(text, at);
        if (s.form == utf8::Form::Truncated) {
            // At most three bytes, as a truncated sequence lacks at least one of its four or
            // fewer.
            cut_length_ = size - at;
            std::memcpy(cut_, text.data() + at, cut_length_);
            return;
        }
        if (s.form == utf8::Form::IllFormed) {
            error_ = invalid_sequence_text(s.length, base + at);
            return;
        }
        at += s.length;
    }
}

std::optional<std::string> Utf8Checker::finish() const {
    if (error_)
        return error_;
    // After "ab" and a cut E2 82, received_ is 4 and cut_length_ 2, so the reported index is 2.
    if (cut_length_ > 0)
        return "incomplete utf-8 byte sequence from index " +
               std::to_string(received_ - cut_length_);
    return std::nullopt;
}

}  // namespace larkfetch
