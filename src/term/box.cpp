/*
 * Draws a border as corners joined by horizontals at the top and bottom, with a pair of verticals
 * on every row between, after clipping the far edges to the buffer.
 */
#include "term/box.hpp"

#include <algorithm>
#include <string>

namespace larkfetch {

void draw_box(CellBuffer& buffer, Rect area, const BoxGlyphs& glyphs, const Style& style) {
    // Both edges are inclusive and computed as int: a 10 by 4 area at (2, 1) in an 8 by 3 buffer
    // gives right 7 and bottom 2, so the border closes at the buffer's edge. A zero width at x 0
    // gives -1, rejected below before the casts.
    const int right = std::min<int>(area.x + area.width, buffer.width()) - 1;
    const int bottom = std::min<int>(area.y + area.height, buffer.height()) - 1;
    if (right <= area.x || bottom <= area.y)
        return;
    const auto x0 = area.x, y0 = area.y;
    const auto x1 = static_cast<std::uint16_t>(right), y1 = static_cast<std::uint16_t>(bottom);
    std::string horizontal;
    for (int x = x0 + 1; x < x1; ++x)
        horizontal += glyphs.horizontal;
    buffer.put_text(x0, y0, glyphs.top_left, style, 1);
    buffer.put_text(x0 + 1, y0, horizontal, style, x1 - x0 - 1);
    buffer.put_text(x1, y0, glyphs.top_right, style, 1);
    for (std::uint16_t y = y0 + 1; y < y1; ++y) {
        buffer.put_text(x0, y, glyphs.vertical, style, 1);
        buffer.put_text(x1, y, glyphs.vertical, style, 1);
    }
    buffer.put_text(x0, y1, glyphs.bottom_left, style, 1);
    buffer.put_text(x0 + 1, y1, horizontal, style, x1 - x0 - 1);
    buffer.put_text(x1, y1, glyphs.bottom_right, style, 1);
}

Rect box_inner(Rect area) {
    // Taking 2 from a width of 1 would wrap to 65535 in the cast.
    if (area.width < 2 || area.height < 2)
        return Rect{area.x, area.y, 0, 0};
    return Rect{static_cast<std::uint16_t>(area.x + 1), static_cast<std::uint16_t>(area.y + 1),
                static_cast<std::uint16_t>(area.width - 2),
                static_cast<std::uint16_t>(area.height - 2)};
}

}  // namespace larkfetch
