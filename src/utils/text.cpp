/*
 * Trims text by moving the ends of a view, decoding whole UTF-8 characters for the Unicode rules
 * and comparing single bytes for the ASCII one.
 */
#include "utils/text.hpp"

#include "utils/unicode.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

std::string_view trim_white_space(std::string_view text) {
    return trim_end_if(trim_start_white_space(text), is_white_space);
}

std::string_view trim_start_white_space(std::string_view text) {
    while (!text.empty()) {
        const utf8::Scalar s = utf8::decode(text, 0);
        if (!s.valid || !is_white_space(s.value))
            break;
        text.remove_prefix(s.length);
    }
    return text;
}

std::string_view trim_end_if(std::string_view text, bool (*drop)(char32_t)) {
    // End of the last character to keep. Scanning forward avoids decoding backwards: for "a b  "
    // and white space it becomes 1, then 3, and the last two spaces leave it there.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar s = utf8::decode(text, i);
        i += s.length;
        if (!s.valid || !drop(s.value))
            keep = i;
    }
    return text.substr(0, keep);
}

std::string_view trim_ascii(std::string_view text, std::string_view bytes) {
    const auto first = text.find_first_not_of(bytes);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(bytes) - first + 1);
}

}  // namespace larkfetch
