/*
 * Drives a block of rows that is drawn below earlier output, against a model terminal. The
 * viewport reaches the outside through two callbacks, a sink that takes bytes and a source that
 * reports the terminal size. Terminal supplies both, feeds the bytes to a ScreenModel, and lets a
 * test change the size or make writes fail between two draws. The tests then read the model's
 * rows, and in places the bytes of the last write.
 */
#include "term/viewport.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/screen_model.hpp"

namespace larkfetch {
namespace {

using test::ScreenModel;

const TerminalCaps kPlain{false, false, ColourLevel::None};

// A viewport writing into a model screen whose cursor starts below a line of earlier output.
struct Terminal {
    ScreenModel screen;
    ConsoleSize size;
    std::string written;  // bytes of the last write
    bool fail = false;

    Terminal(std::uint16_t w, std::uint16_t h) : screen(w, h), size{w, h} {
        screen.feed("$ cmd\r\n");
    }
    // Both callbacks capture this, so the Terminal must outlive the viewport and must not move.
    // The tests declare it first, which also means it is destroyed last.
    InlineViewport::Sink sink() {
        return [this](std::string_view b) {
            // A failed write leaves the screen and `written` untouched, as if no byte had arrived.
            if (fail)
                return false;
            written = std::string(b);
            screen.feed(b);
            return true;
        };
    }
    InlineViewport::SizeSource size_source() {
        return [this] { return std::optional<ConsoleSize>(size); };
    }
};

// The strings are captured by value, so the returned function does not depend on the arguments of
// this call. The second row is drawn only if the area has room for it.
InlineViewport::Render text_rows(std::string a, std::string b) {
    return [a, b](CellBuffer& f, Rect area) {
        f.put_text(area.x, area.y, a, {}, area.width);
        if (area.height > 1)
            f.put_text(area.x, area.y + 1, b, {}, area.width);
    };
}

TEST(InlineViewport, DrawsUnderTheCursorAndRewritesOnlyChangedCells) {
    Terminal t(10, 6);
    auto vp = InlineViewport::create(3, kPlain, t.sink(), t.size_source());
    ASSERT_TRUE(vp);
    ASSERT_TRUE(vp->draw(text_rows("first", "second")));
    EXPECT_EQ(t.screen.row_text(0), "$ cmd     ");
    EXPECT_EQ(t.screen.row_text(1), "first     ");
    EXPECT_EQ(t.screen.row_text(2), "second    ");
    EXPECT_EQ(t.screen.y, 1);  // resting on the top-left cell
    EXPECT_EQ(t.screen.x, 0);

    // `written` keeps the bytes of the last write, so it has to be emptied to notice a draw that
    // writes nothing.
    t.written.clear();
    ASSERT_TRUE(vp->draw(text_rows("first", "second")));
    EXPECT_EQ(t.written, "");  // nothing changed, nothing written

    ASSERT_TRUE(vp->draw(text_rows("first", "secoND")));
    // From the resting cell: one row down, column 5 for index 4, the two changed letters, then one
    // row up and a carriage return back to the resting cell.
    EXPECT_EQ(t.written, "\x1b[1B\x1b[5GND\x1b[1A\r");
    EXPECT_EQ(t.screen.row_text(2), "secoND    ");
}

TEST(InlineViewport, ReservesRowsAtTheBottomByScrolling) {
    Terminal t(8, 3);
    // The cursor is on row 2 of 3, and a viewport of three rows starting there needs two more, so
    // the screen scrolls by 2. The row with "y" becomes the viewport's top row and is overwritten
    // by "aa".
    t.screen.feed("x\r\ny");  // the cursor on the last row
    auto vp = InlineViewport::create(3, kPlain, t.sink(), t.size_source());
    ASSERT_TRUE(vp);
    ASSERT_TRUE(vp->draw(text_rows("aa", "bb")));
    EXPECT_EQ(t.screen.row_text(0), "aa      ");
    EXPECT_EQ(t.screen.row_text(1), "bb      ");
    EXPECT_EQ(t.screen.scrolled, 2);
}

TEST(InlineViewport, AResizeClearsBelowTheTopAndDrawsTheWholeFrame) {
    Terminal t(12, 6);
    auto vp = InlineViewport::create(2, kPlain, t.sink(), t.size_source());
    ASSERT_TRUE(vp);
    ASSERT_TRUE(vp->draw(text_rows("abcdefghijkl", "row two")));
    // A terminal that rewraps: the first row's tail lands on the next row, the rest moves down.
    t.screen.feed("\x1b[1B\x1b[J\r\x1b[1Bijkl\x1b[2A\r");
    // Only the reported size shrinks. The model stays 12 columns wide, so the rows below end in
    // four extra blanks.
    t.size = ConsoleSize{8, 6};
    // The change stays pending until a draw has taken in the new size.
    EXPECT_TRUE(vp->size_changed());
    ASSERT_TRUE(vp->draw(text_rows("abcdefghijkl", "row two")));
    EXPECT_FALSE(vp->size_changed());
    EXPECT_EQ(t.screen.row_text(1), "abcdefgh    ");
    EXPECT_EQ(t.screen.row_text(2), "row two     ");
    EXPECT_EQ(t.screen.row_text(3), "            ");  // no debris
    // The area is counted from the viewport's own top-left cell, so y is 0 although it sits on
    // screen row 1.
    EXPECT_EQ(vp->area(), (Rect{0, 0, 8, 2}));
}

TEST(InlineViewport, ClearBlanksFromTheTopDownAndFailuresAreReported) {
    Terminal t(10, 6);
    auto vp = InlineViewport::create(2, kPlain, t.sink(), t.size_source());
    ASSERT_TRUE(vp);
    ASSERT_TRUE(vp->draw(text_rows("one", "two")));
    ASSERT_TRUE(vp->clear());
    EXPECT_EQ(t.screen.row_text(0), "$ cmd     ");
    EXPECT_EQ(t.screen.row_text(1), "          ");
    EXPECT_EQ(t.screen.row_text(2), "          ");

    t.fail = true;
    EXPECT_FALSE(vp->draw(text_rows("x", "y")));
    t.fail = false;
    ASSERT_TRUE(vp->draw(text_rows("x", "y")));  // after a failed write: the whole frame
    EXPECT_EQ(t.screen.row_text(1), "x         ");
    EXPECT_EQ(t.screen.row_text(2), "y         ");

    // With a size of zero both calls fail, even though the sink accepts writes again.
    t.size = ConsoleSize{0, 0};
    EXPECT_FALSE(vp->draw(text_rows("x", "y")));
    EXPECT_FALSE(InlineViewport::create(2, kPlain, t.sink(), t.size_source()));
}

}  // namespace
}  // namespace larkfetch
