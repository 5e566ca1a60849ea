#pragma once
// A bordered box with rounded corners, drawn into a cell buffer.

#include <string_view>

#include "term/cell_buffer.hpp"
#include "term/style.hpp"

namespace larkfetch {

struct BoxGlyphs {
    std::string_view top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

// Rounded box-drawing corners, and the ASCII form for terminals without them.
inline constexpr BoxGlyphs kRoundedBox{"╭", "╮", "╰", "╯", "─", "│"};
inline constexpr BoxGlyphs kAsciiBox{"+", "+", "+", "+", "-", "|"};

// Draws all four borders of `area` (clipped to the buffer) in one style; the inside is left as
// it is. A box needs at least two columns and two rows: a smaller area is left untouched.
void draw_box(CellBuffer& buffer, Rect area, const BoxGlyphs& glyphs, const Style& style);

// The area inside the border: one cell less on every side (empty for a box too small to have
// an inside).
Rect box_inner(Rect area);

}  // namespace larkfetch
