#pragma once
// ASCII-only case rules: protocol names, hosts, units and environment values compare this way,
// never by Unicode case folding (the KELVIN SIGN is not a "k").

#include <string>
#include <string_view>

namespace larkfetch {

constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

// Visible ASCII, space and tab: a header value that reads as text.
constexpr bool is_visible_ascii_or_blank(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E)))
            return false;
    }
    return true;
}

}  // namespace larkfetch
