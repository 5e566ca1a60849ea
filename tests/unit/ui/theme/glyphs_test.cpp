#include "ui/theme/glyphs.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "utils/format.hpp"

namespace larkfetch {
namespace {

TEST(GlyphsTest, SetsFollowTheAsciiFlagAndKeepTheirSlots) {
    const GlyphSet& uni = glyph_set({false, false, ColourLevel::TrueColour});
    const GlyphSet& ascii = glyph_set({true, false, ColourLevel::TrueColour});
    EXPECT_EQ(&uni, &kUnicodeGlyphs);
    EXPECT_EQ(&ascii, &kAsciiGlyphs);
    // A few slots by index, so a shifted member shows up.
    EXPECT_EQ(uni.slot(0), "╭");
    EXPECT_EQ(uni.slot(6), "┃");
    EXPECT_EQ(uni.eighth(1), "▏");
    EXPECT_EQ(uni.eighth(7), "▉");
    EXPECT_EQ(uni.spark(0), "▁");
    EXPECT_EQ(uni.slot(32), "▼");
    EXPECT_EQ(uni.quadrant(0), "◐");
    EXPECT_EQ(uni.quadrant(3), "◒");
    EXPECT_EQ(uni.slot(39), "▲");
    EXPECT_EQ(uni.slot(48), "✓");
    EXPECT_EQ(uni.slot(53), "≠");
    EXPECT_EQ(uni.slot(58), "→");
    EXPECT_EQ(ascii.slot(53), "!=");
    EXPECT_EQ(ascii.slot(57), "...");
    EXPECT_EQ(ascii.slot(58), "->");
    EXPECT_EQ(ascii.spark(2), "_");
    EXPECT_EQ(ascii.eighth(5), "=");
    EXPECT_EQ(ascii.mark_fail, "x");
    EXPECT_EQ(ascii.separator, "|");
    EXPECT_EQ(uni.spinner_frames.size(), 10u);
    EXPECT_EQ(uni.spinner_frames[0], "⠋");
    EXPECT_EQ(uni.spinner_frames[9], "⠏");
    const std::vector<std::string_view> frames(ascii.spinner_frames.begin(),
                                               ascii.spinner_frames.end());
    EXPECT_EQ(frames, (std::vector<std::string_view>{"-", "\\", "|", "/"}));
    // Every glyph is non-empty, pure ASCII in the ASCII set and one column in the Unicode set.
    for (std::size_t i = 0; i < GlyphSet::kSlotCount; ++i) {
        EXPECT_FALSE(ascii.slot(i).empty()) << i;
        for (char c : ascii.slot(i))
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << i;
        EXPECT_EQ(display_width(uni.slot(i)), 1u) << i;
    }
}

}  // namespace
}  // namespace larkfetch
