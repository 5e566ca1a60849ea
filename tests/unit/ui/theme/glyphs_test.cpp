#include "ui/theme/glyphs.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "utils/format.hpp"

namespace larkfetch {
namespace {

// Every glyph of both sets, by slot and by name, as the terminal receives it.
TEST(GlyphsTest, EverySlotHoldsItsGlyphInBothSets) {
    const GlyphSet& uni = glyph_set({false, false, ColourLevel::TrueColour});
    const GlyphSet& ascii = glyph_set({true, false, ColourLevel::TrueColour});
    EXPECT_EQ(&uni, &kUnicodeGlyphs);
    EXPECT_EQ(&ascii, &kAsciiGlyphs);
    struct Slot {
        std::size_t index;
        std::string_view GlyphSet::*member;
        std::string_view unicode;
        std::string_view ascii;
    };
    // clang-format off
    const std::vector<Slot> slots = {
        {0, &GlyphSet::corner_top_left, "\xE2\x95\xAD", "+"},  // ╭
        {1, &GlyphSet::corner_top_right, "\xE2\x95\xAE", "+"},  // ╮
        {2, &GlyphSet::corner_bottom_left, "\xE2\x95\xB0", "+"},  // ╰
        {3, &GlyphSet::corner_bottom_right, "\xE2\x95\xAF", "+"},  // ╯
        {4, &GlyphSet::line_horizontal, "\xE2\x94\x80", "-"},  // ─
        {5, &GlyphSet::line_vertical, "\xE2\x94\x82", "|"},  // │
        {6, &GlyphSet::bar_heavy, "\xE2\x94\x83", "|"},  // ┃
        {7, &GlyphSet::eighth_1, "\xE2\x96\x8F", "-"},  // ▏
        {8, &GlyphSet::eighth_2, "\xE2\x96\x8E", "-"},  // ▎
        {9, &GlyphSet::eighth_3, "\xE2\x96\x8D", "-"},  // ▍
        {10, &GlyphSet::eighth_4, "\xE2\x96\x8C", "-"},  // ▌
        {11, &GlyphSet::eighth_5, "\xE2\x96\x8B", "="},  // ▋
        {12, &GlyphSet::eighth_6, "\xE2\x96\x8A", "="},  // ▊
        {13, &GlyphSet::eighth_7, "\xE2\x96\x89", "="},  // ▉
        {14, &GlyphSet::cell_full, "\xE2\x96\x88", "#"},  // █
        {15, &GlyphSet::cell_empty, "\xE2\x94\x80", "-"},  // ─
        {16, &GlyphSet::tally_done, "\xE2\x96\x88", "#"},  // █
        {17, &GlyphSet::tally_skipped, "\xE2\x96\x91", ":"},  // ░
        {18, &GlyphSet::tally_mismatch, "\xE2\x96\x93", "!"},  // ▓
        {19, &GlyphSet::tally_failed, "\xE2\x96\x92", "x"},  // ▒
        {20, &GlyphSet::share_first, "\xE2\x96\x88", "#"},  // █
        {21, &GlyphSet::share_second, "\xE2\x96\x93", "="},  // ▓
        {22, &GlyphSet::share_rest, "\xE2\x96\x91", "."},  // ░
        {23, &GlyphSet::placeholder, "\xC2\xB7", "."},  // ·
        {24, &GlyphSet::spark_0, "\xE2\x96\x81", "."},  // ▁
        {25, &GlyphSet::spark_1, "\xE2\x96\x82", "."},  // ▂
        {26, &GlyphSet::spark_2, "\xE2\x96\x83", "_"},  // ▃
        {27, &GlyphSet::spark_3, "\xE2\x96\x84", "_"},  // ▄
        {28, &GlyphSet::spark_4, "\xE2\x96\x85", "-"},  // ▅
        {29, &GlyphSet::spark_5, "\xE2\x96\x86", "="},  // ▆
        {30, &GlyphSet::spark_6, "\xE2\x96\x87", "="},  // ▇
        {31, &GlyphSet::spark_7, "\xE2\x96\x88", "#"},  // █
        {32, &GlyphSet::phase_transfer, "\xE2\x96\xBC", "v"},  // ▼
        {33, &GlyphSet::phase_resume, "\xE2\x96\xBA", ">"},  // ►
        {34, &GlyphSet::phase_redirect, "\xC2\xBB", "~"},  // »
        {35, &GlyphSet::quadrant_0, "\xE2\x97\x90", "#"},  // ◐
        {36, &GlyphSet::quadrant_1, "\xE2\x97\x93", "#"},  // ◓
        {37, &GlyphSet::quadrant_2, "\xE2\x97\x91", "#"},  // ◑
        {38, &GlyphSet::quadrant_3, "\xE2\x97\x92", "#"},  // ◒
        {39, &GlyphSet::phase_retry, "\xE2\x96\xB2", "!"},  // ▲
        {40, &GlyphSet::queued, "\xE2\x97\x8B", "."},  // ○
        {41, &GlyphSet::kind_archive, "\xE2\x97\x86", "A"},  // ◆
        {42, &GlyphSet::kind_document, "\xE2\x89\xA1", "T"},  // ≡
        {43, &GlyphSet::kind_media, "\xE2\x96\xBA", "M"},  // ►
        {44, &GlyphSet::kind_image, "\xE2\x97\x89", "I"},  // ◉
        {45, &GlyphSet::kind_data, "\xE2\x97\x8B", "D"},  // ○
        {46, &GlyphSet::kind_other, "\xE2\x97\x8F", "F"},  // ●
        {47, &GlyphSet::folder, "\xE2\x96\xBC", ">"},  // ▼
        {48, &GlyphSet::mark_ok, "\xE2\x9C\x93", "+"},  // ✓
        {49, &GlyphSet::mark_skip, "\xE2\x86\xB7", ">"},  // ↷
        {50, &GlyphSet::mark_warn, "!", "!"},  // !
        {51, &GlyphSet::mark_fail, "\xE2\x9C\x97", "x"},  // ✗
        {52, &GlyphSet::mark_stop, "\xE2\x96\xA0", "#"},  // ■
        {53, &GlyphSet::mark_mismatch, "\xE2\x89\xA0", "!="},  // ≠
        {54, &GlyphSet::dot_full, "\xE2\x97\x8F", "*"},  // ●
        {55, &GlyphSet::dot_empty, "\xE2\x97\x8B", "o"},  // ○
        {56, &GlyphSet::separator, "\xC2\xB7", "|"},  // ·
        {57, &GlyphSet::ellipsis, "\xE2\x80\xA6", "..."},  // …
        {58, &GlyphSet::arrow, "\xE2\x86\x92", "->"},  // →
    };
    // clang-format on
    ASSERT_EQ(slots.size(), GlyphSet::kSlotCount);
    for (const Slot& s : slots) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(uni.slot(s.index), s.unicode);
        EXPECT_EQ(uni.*s.member, s.unicode);
        EXPECT_EQ(ascii.slot(s.index), s.ascii);
        EXPECT_EQ(ascii.*s.member, s.ascii);
    }
    for (std::size_t n = 1; n <= 7; ++n)
        EXPECT_EQ(uni.eighth(n), slots[6 + n].unicode) << n;
    for (std::size_t level = 0; level <= 7; ++level)
        EXPECT_EQ(ascii.spark(level), slots[24 + level].ascii) << level;
    for (std::size_t n = 0; n <= 3; ++n)
        EXPECT_EQ(uni.quadrant(n), slots[35 + n].unicode) << n;

    const std::vector<std::string_view> braille(uni.spinner_frames.begin(),
                                                uni.spinner_frames.end());
    EXPECT_EQ(braille, (std::vector<std::string_view>{
                           "\xE2\xA0\x8B", "\xE2\xA0\x99", "\xE2\xA0\xB9", "\xE2\xA0\xB8",
                           "\xE2\xA0\xBC", "\xE2\xA0\xB4", "\xE2\xA0\xA6", "\xE2\xA0\xA7",
                           "\xE2\xA0\x87", "\xE2\xA0\x8F"}));  // ⠋ ⠙ ⠹ ⠸ ⠼ ⠴ ⠦ ⠧ ⠇ ⠏
    const std::vector<std::string_view> frames(ascii.spinner_frames.begin(),
                                               ascii.spinner_frames.end());
    EXPECT_EQ(frames, (std::vector<std::string_view>{"-", "\\", "|", "/"}));
    // Every Unicode glyph takes one column, as the layouts count on.
    for (const Slot& s : slots)
        EXPECT_EQ(display_width(s.unicode), 1u) << s.index;
}

}  // namespace
}  // namespace larkfetch
