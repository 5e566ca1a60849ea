#pragma once
// Small helpers the live renderers share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/caps.hpp"
#include "term/display.hpp"
#include "term/styled.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

inline std::size_t spans_width(const std::vector<Span>& spans) {
    std::size_t w = 0;
    for (const Span& s : spans)
        w += display_width(s.text);
    return w;
}

// A role's colour, bold where the terminal takes attributes at all.
inline Style role_bold(ColourRole role, const TerminalCaps& caps) {
    Style s = role_style(role, caps);
    if (caps.colour_level != ColourLevel::None)
        s.bold();
    return s;
}

// Outside text (names, hosts, messages, digests) as it may reach the terminal.
inline std::string outside(std::string_view text, const TerminalCaps& caps) {
    return display_safe(text, caps.ascii_only);
}

}  // namespace larkfetch
