#pragma once
// UTF-8 decoding and the few Unicode properties the program tests by hand.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace larkfetch {

// Decodes the scalar value at text[i] and advances i; none (and i advanced by one byte) when
// the bytes there are not well-formed UTF-8.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);
bool is_valid_utf8(std::string_view text);
// Why a text is not UTF-8, naming its first bad sequence: "invalid utf-8 sequence of {} bytes
// from index {}", or "incomplete utf-8 byte sequence from index {}" when the text ends inside a
// sequence. None for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view text);
// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);

}  // namespace larkfetch
