/*
 * Compares two frames row by row and emits cursor moves, style changes and text for the cells that
 * differ. Each row is first marked, then extended so that a wide character is rewritten whole,
 * then written left to right. The cursor carries over between calls through the reference, while
 * the pen starts at the default style in each call.
 */
#include "term/diff_writer.hpp"

#include <vector>

#include <fmt/format.h>

#include "term/paint.hpp"

namespace larkfetch {

std::string move_cursor(FrameCursor& cursor, std::uint16_t x, std::uint16_t y) {
    std::string out;
    if (y < cursor.y)
        out += fmt::format("\x1b[{}A", cursor.y - y);
    else if (y > cursor.y)
        out += fmt::format("\x1b[{}B", y - cursor.y);
    // Vertical moves keep the column, so it is set only when wrong or unknown. The column sequence
    // counts from 1: x 4 is sent as 5.
    if (!cursor.column_known || cursor.x != x)
        out += x == 0 ? std::string("\r") : fmt::format("\x1b[{}G", x + 1);
    cursor = FrameCursor{x, y, true};
    return out;
}

std::string diff_frames(const CellBuffer& previous, const CellBuffer& next,
                        const TerminalCaps& caps, FrameCursor& cursor) {
    const bool whole = previous.width() != next.width() || previous.height() != next.height();
    const std::uint16_t width = next.width();
    std::string out;
    Style pen;             // the style the terminal writes in now
    std::string pen_code;  // and the sequences that selected it ("" for the default)
    std::vector<bool> changed(width);

    for (std::uint16_t y = 0; y < next.height(); ++y) {
        bool any = false;
        for (std::uint16_t x = 0; x < width; ++x) {
            // whole is tested first so that previous is not read at positions it may not have.
            changed[x] = whole || !(previous.at(x, y) == next.at(x, y));
            any = any || changed[x];
        }
        if (!any)
            continue;
        // A changed tail is written through its wide character.
        for (std::uint16_t x = 1; x < width; ++x) {
            if (changed[x] && next.at(x, y).wide_tail)
                changed[x - 1] = true;
        }
        for (std::uint16_t x = 0; x < width; ++x) {
            const Cell& cell = next.at(x, y);
            if (!changed[x] || cell.wide_tail)
                continue;
            if (!cursor.column_known || cursor.x != x || cursor.y != y)
                out += move_cursor(cursor, x, y);
            if (!(cell.style == pen)) {
                std::string code = sgr_open(cell.style, caps);
                // Different styles can open with the same sequences, as when the colour level is
                // None, and then nothing is sent. Otherwise any active style is reset first,
                // because SGR attributes add up and bold would survive into a plain style.
                if (code != pen_code) {
                    if (!pen_code.empty())
                        out += kSgrReset;
                    out += code;
                    pen_code = std::move(code);
                }
                pen = cell.style;
            }
            out += cell.symbol.empty() ? std::string_view(" ") : std::string_view(cell.symbol);
            const bool wide = x + 1 < width && next.at(x + 1, y).wide_tail;
            const unsigned end = x + (wide ? 2u : 1u);
            // In 80 columns, a character at x 79 or a wide one at x 78 gives end 80, which is past
            // the last column; marking the column unknown forces a move before the next write.
            if (end >= width)
                cursor = FrameCursor{static_cast<std::uint16_t>(width - 1), y, false};
            else
                cursor = FrameCursor{static_cast<std::uint16_t>(end), y, true};
        }
    }
    // The next call assumes the default style.
    if (!pen_code.empty())
        out += kSgrReset;
    return out;
}

}  // namespace larkfetch
