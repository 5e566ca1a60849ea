#include "term/display.hpp"

#include "term/caps.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

// C0 controls, DEL and C1 controls move the cursor, change colours or start escape sequences.
// The bidirectional embedding, override and isolate controls reorder what follows them on the
// line, so that a name ending in ".exe" could read as one ending in ".pdf".
bool is_unsafe_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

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
        if (!s.valid || (is_unsafe_control(c) && !kept)) {
            out += replacement;
        } else {
            out.append(text, i, s.length);
        }
        i += s.length;
    }
    return out;
}

std::function<std::string(std::string_view)> stderr_line_gate() {
    if (!stderr_is_terminal())
        return {};
    return [ascii_only = stderr_capabilities().ascii_only](std::string_view text) {
        return display_safe(text, ascii_only);
    };
}

}  // namespace larkfetch
