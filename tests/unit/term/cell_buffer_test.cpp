/*
 * Pins down how text lands in a grid of terminal cells, how a box frame is drawn over such a grid,
 * and how an area is divided into rows. The text and box tests write into a small CellBuffer and
 * read it back with row_text, which gives a row as a string filled with spaces to the full width.
 * The row-splitting test compares rectangles alone and needs no buffer.
 */
#include "term/cell_buffer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "term/box.hpp"
#include "term/layout.hpp"

namespace larkfetch {
namespace {

TEST(CellBuffer, PutTextPlacesCharactersByDisplayWidth) {
    struct Case {
        const char* text;
        std::size_t max_width;
        const char* row;
        std::size_t used;
    };
    const std::vector<Case> cases = {
        {"abc", 10, "abc     ", 3},
        {"abcdefghij", 10, "abcdefgh", 8},            // the right edge
        {"abcdef", 4, "abcd    ", 4},                 // the limit
        {"a中b", 10, "a中b    ", 4},                  // a wide character takes two cells
        {"abc中", 4, "abc     ", 3},                  // a wide one never straddles the limit
        {"e\u0301x", 10, "e\u0301x      ", 2},        // a combining mark joins its base
        {"a\x1b[31mb\tc\u009bd", 10, "a[31mbcd", 8},  // controls are never drawn
        {"\xff"
         "a",
         10,
         "\xEF\xBF\xBD"
         "a      ",
         2},  // invalid bytes show as U+FFFD
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CellBuffer b(8, 1);
        // The return value counts columns, not characters or bytes: "a中b" is three characters and
        // returns 4.
        EXPECT_EQ(b.put_text(0, 0, c.text, {}, c.max_width), c.used);
        EXPECT_EQ(b.row_text(0), c.row);
    }
}

TEST(CellBuffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
    CellBuffer b(6, 1);
    b.put_text(0, 0, "中文字", {}, 6);
    b.put_text(1, 0, "x", {}, 1);  // the tail of 中
    EXPECT_EQ(b.row_text(0), " x文字");
    b.put_text(2, 0, "y", {}, 1);  // the head of 文
    EXPECT_EQ(b.row_text(0), " xy 字");
    // Column 3 held the tail of 文. With the head overwritten it has to turn into an ordinary blank
    // cell.
    EXPECT_FALSE(b.at(3, 0).wide_tail);
}

TEST(DrawBox, DrawsTheFourBordersInEitherGlyphSet) {
    CellBuffer b(6, 4);
    b.put_text(0, 1, "abcdef", {}, 6);
    draw_box(b, Rect{0, 0, 6, 3}, kRoundedBox, {});
    EXPECT_EQ(b.row_text(0), "╭────╮");
    EXPECT_EQ(b.row_text(1), "│bcde│");
    EXPECT_EQ(b.row_text(2), "╰────╯");
    EXPECT_EQ(b.row_text(3), "      ");
    // The clipping comes before the drawing, so the box still closes: its right and bottom borders
    // sit on column 5 and row 3, the last ones of the buffer.
    draw_box(b, Rect{1, 1, 9, 9}, kAsciiBox, {});  // clipped to the buffer
    EXPECT_EQ(b.row_text(1), "│+---+");
    EXPECT_EQ(b.row_text(3), " +---+");
    EXPECT_EQ(box_inner(Rect{0, 0, 6, 3}), (Rect{1, 1, 4, 1}));
    // One column leaves no room between a left and a right border.
    EXPECT_TRUE(box_inner(Rect{0, 0, 1, 3}).empty());
}

TEST(SplitRows, FixedRowsFromTheTopAndTheRestForTheFill) {
    const std::uint16_t header_total_rest[] = {1, 1, kFill};
    // Two fixed rows out of 6 leave 4 for the fill, which starts at y = 3 + 2 = 5.
    EXPECT_EQ(split_rows(Rect{2, 3, 10, 6}, header_total_rest),
              (std::vector<Rect>{{2, 3, 10, 1}, {2, 4, 10, 1}, {2, 5, 10, 4}}));
    // When the space runs out, the later entries get height 0 but stay in the result, so it keeps
    // one rectangle per entry.
    EXPECT_EQ(split_rows(Rect{0, 0, 10, 1}, header_total_rest),
              (std::vector<Rect>{{0, 0, 10, 1}, {0, 1, 10, 0}, {0, 1, 10, 0}}));
    // The 2 fixed rows leave 5 for two fills, and the odd row goes to the earlier one: 3 and 2.
    const std::uint16_t two_fills[] = {kFill, 2, kFill};
    EXPECT_EQ(split_rows(Rect{0, 0, 4, 7}, two_fills),
              (std::vector<Rect>{{0, 0, 4, 3}, {0, 3, 4, 2}, {0, 5, 4, 2}}));
}

}  // namespace
}  // namespace larkfetch
