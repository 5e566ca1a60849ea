#pragma once
// Turns a style into ECMA-48 SGR escape sequences around a text. This is the only place that
// writes colour codes: every painter of the program ends here.

#include <string>
#include <string_view>

#include "term/caps.hpp"
#include "term/style.hpp"

namespace larkfetch {

// The reset of all attributes, ESC "[0m".
inline constexpr std::string_view kSgrReset = "\x1b[0m";

// The sequences that switch the terminal to a style, as paint_styled writes them before its
// text; empty at ColourLevel::None or when the style has nothing the terminal is told about.
std::string sgr_open(const Style& style, const TerminalCaps& caps);

// Paints a text in a style: its background, then its foreground, then of its added modifiers
// bold, dim, italic and underlined (in that order), the text, and the narrowest reset that
// undoes them ("0" after an attribute, else "49" and "39" for each colour written). The text
// comes back unchanged when it is empty, at ColourLevel::None, or when the style has nothing
// the terminal is told about.
std::string paint_styled(std::string_view text, const Style& style, const TerminalCaps& caps);

}  // namespace larkfetch
