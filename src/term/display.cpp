#include "term/display.hpp"

#include "utils/utf8.hpp"

namespace larkfetch {

std::string display_safe(std::string_view text, bool ascii_only, LineBreaks breaks, Tabs tabs) {
    const std::string_view replacement = ascii_only ? "?" : utf8::kReplacementText;
    const bool keep_breaks = breaks == LineBreaks::Keep;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar s = utf8::decode(text, i);
        const char32_t c = s.value;
        const bool line_break =
            keep_breaks &&
            (c == U'\n' || (c == U'\r' && i + 1 < text.size() && text[i + 1] == '\n'));
        const bool kept = line_break || (tabs == Tabs::Keep && c == U'\t');
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (!s.valid || (control && !kept)) {
            out += replacement;
        } else {
            out.append(text, i, s.length);
        }
        i += s.length;
    }
    return out;
}

}  // namespace larkfetch
