/*
 * Lays text into a row-major grid, one character per cell, while keeping each two-column character
 * paired with the tail cell after it. Text is decoded, measured and clipped in put_text, and every
 * character it places goes through set, which blanks the halves of pairs it breaks. put_line
 * chains spans by advancing x by the columns each one used.
 */
#include "term/cell_buffer.hpp"

#include <algorithm>

#include "utils/format.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

CellBuffer::CellBuffer(std::uint16_t width, std::uint16_t height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width) * height) {}

// The caller must pass a cell inside the grid and, for a wide character, leave room for x + 1;
// put_text ensures both through its limit.
void CellBuffer::set(std::uint16_t x, std::uint16_t y, std::string symbol, const Style& style,
                     bool wide) {
    // A wide character cut in half by this write would leave a stray half on the screen.
    Cell& cell = cells_[index(x, y)];
    if (cell.wide_tail && x > 0)
        cells_[index(x - 1, y)] = Cell{};
    if (x + 1 < width_ && cells_[index(x + 1, y)].wide_tail && !wide)
        cells_[index(x + 1, y)] = Cell{};
    cell = Cell{std::move(symbol), style, false};
    if (wide) {
        Cell& tail = cells_[index(x + 1, y)];
        // The new tail may land on the head of another wide character, whose own tail at x + 2
        // would then be orphaned.
        if (x + 2 < width_ && cells_[index(x + 2, y)].wide_tail)
            cells_[index(x + 2, y)] = Cell{};
        tail = Cell{std::string(), style, true};
    }
}

std::size_t CellBuffer::put_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::size_t max_width) {
    if (y >= height_ || x >= width_)
        return 0;
    const std::size_t limit = std::min<std::size_t>(max_width, width_ - x);
    std::size_t used = 0;
    bool placed = false;  // a character of this text holds the cell before `used`
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar s = utf8::decode(text, i);
        const char32_t c = s.valid ? s.value : utf8::kReplacement;
        const std::string_view bytes = s.valid ? text.substr(i, s.length) : utf8::kReplacementText;
        i += s.length;
        if (is_control(c))
            continue;
        const std::size_t w = char_width(c);
        if (w == 0) {
            if (placed) {
                // used counts columns, so the cell before it may be a tail; the mark belongs to
                // the head, since tails hold no text.
                std::size_t head = x + used - 1;
                if (cells_[index(static_cast<std::uint16_t>(head), y)].wide_tail)
                    --head;
                cells_[index(static_cast<std::uint16_t>(head), y)].symbol += bytes;
            }
            continue;
        }
        // Drawing stops here instead of trying narrower characters further on: with a limit of 2,
        // "a漢b" draws only "a" and returns 1.
        if (used + w > limit)
            break;
        set(static_cast<std::uint16_t>(x + used), y, std::string(bytes), style, w == 2);
        used += w;
        placed = true;
    }
    return used;
}

std::size_t CellBuffer::put_line(std::uint16_t x, std::uint16_t y, const Line& line,
                                 std::size_t max_width) {
    std::size_t used = 0;
    for (const Span& span : line.spans) {
        if (used >= max_width || x + used >= width_)
            break;
        used += put_text(static_cast<std::uint16_t>(x + used), y, span.text, span.style,
                         max_width - used);
    }
    return used;
}

std::string CellBuffer::row_text(std::uint16_t y) const {
    std::string out;
    for (std::uint16_t x = 0; x < width_; ++x) {
        const Cell& c = at(x, y);
        if (!c.wide_tail)
            out += c.symbol;
    }
    return out;
}

}  // namespace larkfetch
