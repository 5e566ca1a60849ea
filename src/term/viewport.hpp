#pragma once
// An inline viewport: a fixed number of terminal rows under the cursor, redrawn in place while
// the text above it (the command line, earlier output) stays where it is. No alternate screen,
// no raw mode, no keyboard input.
//
// The viewport never asks the terminal where the cursor is: a terminal that does not answer
// could hang the program. It reserves its rows from wherever the cursor stands and from then on
// moves only relative to that. Between redraws the cursor rests on the viewport's top-left cell,
// which is also where a terminal that rewraps its lines on a resize keeps it: after a change of
// size the viewport clears from there down and draws itself again whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "term/caps.hpp"
#include "term/cell_buffer.hpp"
#include "term/diff_writer.hpp"

namespace larkfetch {

class InlineViewport {
  public:
    // Writes bytes to the terminal; false when they could not all be written.
    using Sink = std::function<bool(std::string_view)>;
    // The terminal's size now; none when it cannot be read.
    using SizeSource = std::function<std::optional<ConsoleSize>()>;
    using Render = std::function<void(CellBuffer&, Rect)>;

    // Reserves `height` rows from the cursor's row down (the terminal scrolls when the cursor is
    // near the bottom). None when the size cannot be read, is zero, or the reservation cannot be
    // written.
    static std::optional<InlineViewport> create(std::uint16_t height, TerminalCaps caps, Sink sink,
                                                SizeSource size);

    // Adapts to a changed terminal size, renders a frame into the frame area and writes the
    // cells that differ from the previous frame. The area is as wide as the terminal and the
    // viewport's height, or the terminal's height when that is smaller. False when the size
    // cannot be read or the write failed (the next redraw then writes the whole frame).
    bool draw(const Render& render);

    // True when the terminal's size differs from the one the last frame was drawn for.
    bool size_changed() const;

    // Clears the viewport: to its top-left cell, then everything from there to the end of the
    // screen. The cursor stays on that cell.
    bool clear();

    // The bytes that move the cursor to the viewport's top-left cell, for a caller that writes
    // there itself; the viewport then counts the cursor as there. They always include the move
    // to column 0, which a key echoed by the terminal may have shifted.
    std::string move_to_top();

    // The frame area of the last redraw.
    Rect area() const { return previous_.area(); }

  private:
    void forget_column();

    InlineViewport(std::uint16_t height, TerminalCaps caps, Sink sink, SizeSource size,
                   ConsoleSize now)
        : height_(height),
          caps_(caps),
          sink_(std::move(sink)),
          size_(std::move(size)),
          size_now_(now) {}

    std::uint16_t height_;
    TerminalCaps caps_;
    Sink sink_;
    SizeSource size_;
    ConsoleSize size_now_;  // the size the rows were reserved for
    CellBuffer previous_;   // what the screen shows; empty forces a whole frame
    FrameCursor cursor_;    // relative to the top-left cell
};

// The bytes that reserve `rows` rows from the cursor's row down and put the cursor back on the
// first of them, at column 0.
std::string reserve_rows(std::uint16_t rows);

}  // namespace larkfetch
