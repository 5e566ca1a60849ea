#pragma once
// The texts of the status line: spinner frames fitted to the console, the clearing sequence
// and the result line. Pure functions, so the line's looks can be tested without a terminal.

#include <cstdint>
#include <string>
#include <string_view>

#include "term/caps.hpp"

namespace larkfetch {

enum class SpinnerStyle : std::uint8_t {
    Braille,   // the glyph set's spinner frames in amber, every 80 ms
    Quadrant,  // the four quadrant glyphs in the success style, every 120 ms
};

// Erases the current line and returns to its start.
inline constexpr std::string_view kClearLine = "\x1b[2K\r";

// Cuts a status text that may carry its own SGR sequences to `width` - 3 visible columns
// (room for the spinner glyph and a space), ending a cut with the ellipsis glyph and, when
// any escape sequence was kept, a reset. A width of 3 or less leaves no room for text.
std::string fit_status_text(std::string_view text, std::uint16_t width, std::string_view ellipsis);

// The painted spinner glyph of frame `counter`.
std::string spinner_glyph(SpinnerStyle style, std::uint64_t counter, const TerminalCaps& caps);

// The bytes of one spinner frame: clear the line, then the glyph, a space and the fitted text.
std::string spinner_frame(SpinnerStyle style, std::uint64_t counter, const TerminalCaps& caps,
                          std::string_view text, std::uint16_t width);

// The line that ends a status line: the success mark, a space, the message and a line end.
std::string status_result_line(std::string_view message, const TerminalCaps& caps);

}  // namespace larkfetch
