#include "ui/status_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkfetch {
namespace {

const TerminalCaps kUnicodePlain{false, false, 2};
const TerminalCaps kAsciiPlain{true, false, 2};

TEST(StatusTextTest, FitsTextToTheConsoleLeavingRoomForTheGlyph) {
    struct Case {
        std::string text;
        std::uint16_t width;
        const char* ellipsis;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"abcdefghij", 13, "…", "abcdefghij"},
        {"abcdefghij", 12, "…", "abcdefgh…"},
        {"abcdefghij", 10, "…", "abcdef…"},
        {"abcdefghij", 10, "...", "abcd..."},
        // The ellipsis alone is wider than the room: dropped, nothing of the text kept.
        {"abcdefghij", 5, "...", ""},
        {"abcdefghij", 6, "...", "..."},
        {"abcdefghij", 4, "…", "…"},
        {"abcdefghij", 3, "…", ""},
        {"abcdefghij", 0, "…", ""},
        // A wide character that would cross the cut is dropped whole.
        {"日本語テキスト", 10, "…", "日本語…"},
        {"日本語テキスト", 9, "…", "日本…"},
        // Escape sequences cost nothing, survive whole, and a cut ends with a reset.
        {"\x1b[1mChecking\x1b[0m 3 files", 12, "…", "\x1b[1mChecking\x1b[0m…\x1b[0m"},
        {"\x1b[1mChecking\x1b[0m 3 files", 19, "…", "\x1b[1mChecking\x1b[0m 3 files"},
        {"ab\x1b[1mcdefgh", 7, "…", "ab\x1b[1mc…\x1b[0m"},
        {"abcdefgh\x1b[1m", 7, "…", "abc…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_status_text(c.text, c.width, c.ellipsis), c.want)
            << c.text << " at " << c.width;
    }
}

TEST(StatusTextTest, FramesClearTheLineThenDrawGlyphAndText) {
    EXPECT_EQ(spinner_frame(SpinnerStyle::Braille, 0, kUnicodePlain, "abcdefghij", 10),
              "\x1b[2K\r⠋ abcdef…");
    EXPECT_EQ(spinner_frame(SpinnerStyle::Braille, 0, kAsciiPlain, "abcdefghij", 10),
              "\x1b[2K\r- abcd...");
    // A console of 3 columns or less shows only the glyph.
    EXPECT_EQ(spinner_frame(SpinnerStyle::Quadrant, 1, kUnicodePlain, "text", 3), "\x1b[2K\r◓ ");
    // Painted: braille in amber without bold, quadrants in the success style with bold.
    EXPECT_EQ(spinner_frame(SpinnerStyle::Braille, 1, {false, false, 1}, "go", 80),
              "\x1b[2K\r\x1b[38;5;3m⠙\x1b[39m go");
    EXPECT_EQ(spinner_frame(SpinnerStyle::Quadrant, 2, {false, false, 1}, "go", 80),
              "\x1b[2K\r\x1b[38;5;2m\x1b[1m◑\x1b[0m go");
}

TEST(StatusTextTest, SpinnerGlyphsCycle) {
    std::vector<std::string> ascii, quadrants;
    for (std::uint64_t i = 0; i < 5; ++i) {
        ascii.push_back(spinner_glyph(SpinnerStyle::Braille, i, kAsciiPlain));
        quadrants.push_back(spinner_glyph(SpinnerStyle::Quadrant, i, kUnicodePlain));
    }
    EXPECT_EQ(ascii, (std::vector<std::string>{"-", "\\", "|", "/", "-"}));
    EXPECT_EQ(quadrants, (std::vector<std::string>{"◐", "◓", "◑", "◒", "◐"}));
    EXPECT_EQ(spinner_glyph(SpinnerStyle::Quadrant, 7, kAsciiPlain), "#");
    EXPECT_EQ(spinner_glyph(SpinnerStyle::Braille, 19, kUnicodePlain), "⠏");
    // The counter wraps without skipping a frame.
    EXPECT_EQ(spinner_glyph(SpinnerStyle::Braille, UINT64_MAX, kAsciiPlain), "/");
}

TEST(StatusTextTest, ResultLineIsTheMarkAndTheMessage) {
    EXPECT_EQ(status_result_line("Ready", kUnicodePlain), "✓ Ready\n");
    EXPECT_EQ(status_result_line("Ready", kAsciiPlain), "+ Ready\n");
    EXPECT_EQ(status_result_line("\x1b[1mChecking\x1b[0m", {false, false, 1}),
              "\x1b[38;5;2m\x1b[1m✓\x1b[0m \x1b[1mChecking\x1b[0m\n");
}

}  // namespace
}  // namespace larkfetch
