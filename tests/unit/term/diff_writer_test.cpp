/*
 * Checks the byte strings that turn one terminal frame into the next. The broad test feeds these
 * bytes to a model screen and compares the outcome with the target frame, so it accepts whatever
 * bytes give the right picture, while the narrower tests pin the exact bytes. A FrameCursor
 * carries the terminal's cursor position from one call to the next, so the bytes must reach the
 * screen in the order in which they were produced.
 */
#include "term/diff_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_model.hpp"
#include "term/paint.hpp"

namespace larkfetch {
namespace {

using test::ScreenModel;

const TerminalCaps kColour{false, false, ColourLevel::TrueColour};
const TerminalCaps kPlain{false, false, ColourLevel::None};

Style red() {
    return Style::foreground(Colour::rgb(200, 10, 10));
}
Style bold_green() {
    return Style::foreground(Colour::named(Colour::Kind::Green)).bold();
}

// One pair makes one row, and the number of pairs is the height of the frame. Text beyond w
// columns is cut, and cells after a shorter text stay blank.
CellBuffer frame(std::uint16_t w, std::vector<std::pair<std::string, Style>> rows) {
    CellBuffer b(w, static_cast<std::uint16_t>(rows.size()));
    for (std::uint16_t y = 0; y < rows.size(); ++y)
        b.put_text(0, y, rows[y].first, rows[y].second, w);
    return b;
}

// Puts `first` on a fresh model screen, then applies the diff to `second`.
struct Applied {
    ScreenModel screen;
    std::string bytes;
};
Applied apply(const CellBuffer& first, const CellBuffer& second, const TerminalCaps& caps) {
    Applied a{ScreenModel(first.width(), first.height() + 2), {}};
    FrameCursor cursor;
    // Against an empty buffer the sizes differ, so the whole first frame is written. The same
    // cursor then goes into the second diff, which has to start from where this one left off.
    a.screen.feed(diff_frames(CellBuffer(), first, caps, cursor));
    a.bytes = diff_frames(first, second, caps, cursor);
    a.screen.feed(a.bytes);
    // When the column is not known, x is compared with itself and this check passes by design. The
    // row has to match in either case.
    EXPECT_EQ(a.screen.x, cursor.column_known ? cursor.x : a.screen.x);
    EXPECT_EQ(a.screen.y, cursor.y);
    return a;
}

TEST(DiffFrames, ApplyingTheBytesToThePreviousScreenGivesTheNextFrame) {
    struct Case {
        const char* what;
        CellBuffer before, after;
    };
    // Both frames of a case have the same size. A change of size would rewrite every cell and hide
    // mistakes in the partial update.
    const std::vector<Case> cases = {
        {"text changes in the middle of rows",
         frame(12, {{"hello world", {}}, {"second row", red()}}),
         frame(12, {{"hello there", {}}, {"2nd row", red()}})},
        {"styles change without the text changing", frame(10, {{"abcdef", {}}, {"ghijkl", red()}}),
         frame(10, {{"abcdef", bold_green()}, {"ghijkl", {}}})},
        {"the last column is written on every row",
         frame(6, {{"abcdef", {}}, {"ghijkl", {}}, {"mnopqr", red()}}),
         frame(6, {{"abcdeF", {}}, {"ghijkL", red()}, {"mnopqR", {}}})},
        {"wide characters appear, move and vanish", frame(8, {{"ab中文cd", {}}, {"xyz", {}}}),
         frame(8, {{"a中文bcd", {}}, {"x字yz", red()}})},
        {"a wide character replaced by narrow ones", frame(6, {{"中文字", {}}}),
         frame(6, {{"a文bc", {}}})},
        {"combining marks stay with their character", frame(6, {{"e\u0301abc", {}}}),
         frame(6, {{"ae\u0301bc", {}}})},
        {"everything blanked", frame(8, {{"12345678", red()}, {"abc", {}}}),
         frame(8, {{"", {}}, {"", {}}})},
    };
    for (const TerminalCaps& caps : {kColour, kPlain}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Applied a = apply(c.before, c.after, caps);
            EXPECT_EQ(a.screen.differs_from(c.after, caps), "");
            // Without colour a style must leave no trace at all, not even a reset.
            if (caps.colour_level == ColourLevel::None) {
                EXPECT_EQ(a.bytes.find("\x1b[0m"), std::string::npos);
            }
        }
    }
}

TEST(DiffFrames, AnUnchangedFrameWritesNothing) {
    const CellBuffer f = frame(20, {{"larkfetch · item", red()}, {"TOTAL ████──", {}}});
    // The cursor starts away from the top-left cell, so a needless move would show up in the bytes
    // or in the position.
    FrameCursor cursor{3, 1, true};
    EXPECT_EQ(diff_frames(f, f, kColour, cursor), "");
    EXPECT_EQ(cursor, (FrameCursor{3, 1, true}));
}

TEST(DiffFrames, OneChangedCellWritesOnlyThatCell) {
    const CellBuffer before = frame(20, {{"abcdefghij", {}}, {"klmnopqrst", {}}});
    CellBuffer after = before;
    after.put_text(4, 1, "X", {}, 1);
    FrameCursor cursor;
    // The change is at column 4 of row 1: one row down, then column 5 because the terminal counts
    // columns from 1, then the one character.
    EXPECT_EQ(diff_frames(before, after, kPlain, cursor), "\x1b[1B\x1b[5GX");
    after.put_text(4, 1, "X", red(), 1);
    // The second diff starts again from `before`, so the cursor has to go back to its initial
    // state too.
    cursor = FrameCursor{};
    EXPECT_EQ(diff_frames(before, after, kColour, cursor),
              "\x1b[1B\x1b[5G" + sgr_open(red(), kColour) + "X\x1b[0m");
}

TEST(DiffFrames, ANewSizeRewritesEveryCell) {
    const CellBuffer small = frame(4, {{"ab", {}}});
    const CellBuffer big = frame(6, {{"ab", {}}, {"cd", {}}});
    ScreenModel screen(6, 3);
    FrameCursor cursor;
    // The model screen is blank and never shows `small`. The "ab" that both frames share therefore
    // appears only if it is written again.
    const std::string bytes = diff_frames(small, big, kPlain, cursor);
    screen.feed(bytes);
    EXPECT_EQ(screen.differs_from(big, kPlain), "");
    EXPECT_EQ(screen.row_text(1), "cd    ");
}

TEST(MoveCursor, UsesRelativeMotionsAndRepositionsAfterTheLastColumn) {
    FrameCursor c{5, 3, true};
    // From row 3 to row 0 is three rows up, and a carriage return reaches column 0 without a
    // column number. The call also updates the cursor, so the same move repeated gives no bytes.
    EXPECT_EQ(move_cursor(c, 0, 0), "\x1b[3A\r");
    EXPECT_EQ(move_cursor(c, 0, 0), "");
    EXPECT_EQ(move_cursor(c, 7, 2), "\x1b[2B\x1b[8G");
    // The target equals the recorded position, but an unknown column cannot be relied on, so the
    // column is set again. The row is still known and needs no motion.
    c.column_known = false;
    EXPECT_EQ(move_cursor(c, 7, 2), "\x1b[8G");
}

}  // namespace
}  // namespace larkfetch
