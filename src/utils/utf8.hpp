#pragma once
// UTF-8 walking shared by the text utilities and the terminal layer, on top of the decoder
// in utils/unicode.hpp.

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/unicode.hpp"

namespace larkfetch::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";

// One decoded character and the bytes it took. A byte that does not start a valid sequence
// decodes alone as U+FFFD with `valid` false, so a walk always moves forward.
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

// The text without its leading Unicode white space.
std::string_view trim_start_white_space(std::string_view text);
// The text without its trailing characters for which `drop` holds (invalid bytes never drop).
std::string_view trim_end_if(std::string_view text, bool (*drop)(char32_t));

}  // namespace larkfetch::utf8
