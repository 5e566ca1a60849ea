/*
 * Hands out an area's rows in two passes: the first totals the fixed heights and counts the fills,
 * the second places the parts while `left` caps what each can take.
 */
#include "term/layout.hpp"

#include <algorithm>

namespace larkfetch {

std::vector<Rect> split_rows(Rect area, std::span<const std::uint16_t> heights) {
    unsigned fixed = 0, fills = 0;
    for (std::uint16_t h : heights) {
        if (h == kFill)
            ++fills;
        else
            fixed += h;
    }
    const unsigned spare = area.height > fixed ? area.height - fixed : 0;
    std::vector<Rect> out;
    unsigned y = area.y, left = area.height, fill_index = 0;
    for (std::uint16_t h : heights) {
        unsigned want = h;
        if (h == kFill) {
            // Height 10 with one fixed 3 and two fills: spare is 7, so they get 4 and 3.
            want = spare / fills + (fill_index < spare % fills ? 1 : 0);
            ++fill_index;
        }
        const unsigned take = std::min(want, left);
        out.push_back(Rect{area.x, static_cast<std::uint16_t>(y), area.width,
                           static_cast<std::uint16_t>(take)});
        y += take;
        left -= take;
    }
    return out;
}

}  // namespace larkfetch
