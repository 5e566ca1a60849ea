#include "utils/utf8.hpp"

#include <utf8proc.h>

namespace larkfetch::utf8 {

Scalar decode(std::string_view text, std::size_t at) {
    std::size_t next = at;
    const auto c = decode_utf8(text, next);
    return {c.value_or(kReplacement), next - at, c.has_value()};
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

std::string_view trim_start_white_space(std::string_view text) {
    while (!text.empty()) {
        const Scalar s = decode(text, 0);
        if (!s.valid || !is_white_space(s.value))
            break;
        text.remove_prefix(s.length);
    }
    return text;
}

std::string_view trim_end_if(std::string_view text, bool (*drop)(char32_t)) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Scalar s = decode(text, i);
        i += s.length;
        if (!s.valid || !drop(s.value))
            keep = i;
    }
    return text.substr(0, keep);
}

}  // namespace larkfetch::utf8
