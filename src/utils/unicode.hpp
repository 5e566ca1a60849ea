#pragma once
// UTF-8 decoding and the few Unicode properties the program tests by hand.

#include <cstddef>
#include <optional>
#include <string_view>

namespace larkfetch {

// Decodes the scalar value at text[i] and advances i; none (and i advanced by one byte) when
// the bytes there are not well-formed UTF-8.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& i);
bool is_valid_utf8(std::string_view text);
// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);

}  // namespace larkfetch
