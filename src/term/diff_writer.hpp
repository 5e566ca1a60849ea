#pragma once
// Turns one frame of cells into the next on the terminal, writing only the cells that changed.
//
// Positions are relative to the top-left cell of the frame, and the cursor is moved with
// relative motions only (up, down, carriage return, column), so the writer never needs to know
// where on the screen the frame is. It never relies on where the cursor lands after a write in
// the last column (terminals differ on that), and it always moves before the next write.

#include <cstdint>
#include <string>

#include "term/caps.hpp"
#include "term/cell_buffer.hpp"

namespace larkfetch {

// Where the cursor is, relative to the frame's top-left cell. `column_known` is false after a
// write into the last column, where the next position depends on the terminal.
struct FrameCursor {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool column_known = true;

    bool operator==(const FrameCursor&) const = default;
};

// The bytes that change a screen showing `previous` into one showing `next`, starting from
// `cursor` (updated to where the bytes leave it). Only cells that differ are written; when the
// sizes differ every cell of `next` is. Styles are switched with SGR sequences and reset after
// the last styled cell, so the terminal is left in the default style. An unchanged frame gives
// no bytes at all.
std::string diff_frames(const CellBuffer& previous, const CellBuffer& next,
                        const TerminalCaps& caps, FrameCursor& cursor);

// The bytes that move the cursor from `cursor` to (x, y) of the frame; `cursor` is updated.
std::string move_cursor(FrameCursor& cursor, std::uint16_t x, std::uint16_t y);

}  // namespace larkfetch
