#pragma once
// UTF-8: the one decoder every walk over text uses, validation, and encoding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkfetch::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// One decoded character and the bytes it took. A byte that does not start a well-formed
// sequence (overlong forms, surrogates and values past U+10FFFF are not well-formed) decodes
// alone as U+FFFD with `valid` false, so a walk always moves forward and meets every stray byte.
struct Scalar {
    char32_t value = 0;
    std::size_t length = 0;
    bool valid = false;
};

// Decodes the character that starts at text[at]; `at` must be below text.size().
Scalar decode(std::string_view text, std::size_t at);

// Appends the UTF-8 form of a Unicode scalar value.
void append(std::string& out, char32_t c);

// The text with every byte that does not start a valid sequence replaced by U+FFFD.
std::string replace_invalid(std::string_view text);

// Unicode lower case, character by character. Invalid bytes are kept as they are.
std::string to_lower(std::string_view text);

}  // namespace larkfetch::utf8

namespace larkfetch {

bool is_valid_utf8(std::string_view text);

// Why a text is not UTF-8, naming its first bad sequence: "invalid utf-8 sequence of {} bytes
// from index {}", or "incomplete utf-8 byte sequence from index {}" when the text ends inside a
// sequence. None for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view text);

// utf8_error for a text that arrives in pieces: fed the pieces in order, it names the same
// first bad sequence with the same index in the whole text, however the text is split (a
// sequence cut between two pieces is carried over to the next). Nothing is kept of the pieces
// but such a cut sequence.
class Utf8Checker {
  public:
    void feed(std::string_view piece);
    // True once a bad sequence has been met; the pieces after it are not looked at.
    bool failed() const { return error_.has_value(); }
    // After the last piece: what utf8_error gives for all the pieces joined.
    std::optional<std::string> finish() const;

  private:
    // Checks `text` from `at` on, the bytes before `at` having been taken already; `base` is
    // the index of text[0] in the whole text. A sequence cut by the end of `text` is kept.
    void check(std::string_view text, std::size_t at, std::uint64_t base);

    std::uint64_t received_ = 0;  // the bytes fed so far
    char cut_[4] = {};            // a sequence begun at the end of the last piece
    std::size_t cut_length_ = 0;
    std::optional<std::string> error_;
};

}  // namespace larkfetch
