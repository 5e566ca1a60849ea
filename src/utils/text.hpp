#pragma once
// Trimming, by every rule the program trims text by. Each returns a view into its argument.

#include <string_view>

namespace larkfetch {

// Without leading and trailing Unicode white space. Bytes that are not UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);
// Without leading Unicode white space.
std::string_view trim_start_white_space(std::string_view text);
// Without the trailing characters for which `drop` holds (bytes that are not UTF-8 never drop).
std::string_view trim_end_if(std::string_view text, bool (*drop)(char32_t));
// Without leading and trailing bytes that appear in `bytes`: the ASCII rules of protocols and
// formats, such as " \t" for header fields.
std::string_view trim_ascii(std::string_view text, std::string_view bytes);

}  // namespace larkfetch
