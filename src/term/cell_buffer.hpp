#pragma once
// A grid of terminal cells: what one frame of an inline display shows. Renderers draw into it;
// the diff writer compares two of them and writes only what changed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/style.hpp"
#include "term/styled.hpp"

namespace larkfetch {

struct Rect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool empty() const { return width == 0 || height == 0; }
    bool operator==(const Rect&) const = default;
};

// One cell: a character with the zero-width characters that follow it, and its style. A wide
// character takes its cell and the next one, which is marked as its tail and holds no text.
struct Cell {
    std::string symbol = " ";
    Style style;
    bool wide_tail = false;

    bool operator==(const Cell&) const = default;
};

class CellBuffer {
  public:
    CellBuffer() = default;
    CellBuffer(std::uint16_t width, std::uint16_t height);

    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    Rect area() const { return Rect{0, 0, width_, height_}; }

    // x below width(), y below height().
    const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }

    // Writes the text from (x, y) in one style, into at most `max_width` columns and never past
    // the right edge; returns the columns used. Control characters are not drawn, a wide
    // character that would straddle the limit is left out, and a zero-width character joins the
    // character before it. Overwriting half of a wide character blanks its other half.
    std::size_t put_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                         const Style& style, std::size_t max_width);
    // The spans of a line one after the other, as put_text; returns the columns used.
    std::size_t put_line(std::uint16_t x, std::uint16_t y, const Line& line, std::size_t max_width);

    // The text of row y, wide tails skipped: for tests and diagnostics.
    std::string row_text(std::uint16_t y) const;

    bool operator==(const CellBuffer&) const = default;

  private:
    std::size_t index(std::uint16_t x, std::uint16_t y) const {
        return static_cast<std::size_t>(y) * width_ + x;
    }
    void set(std::uint16_t x, std::uint16_t y, std::string symbol, const Style& style, bool wide);

    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    std::vector<Cell> cells_;
};

}  // namespace larkfetch
