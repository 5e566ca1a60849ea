/*
 * Pins the exact escape bytes that paint_styled puts around a text for a given style and terminal.
 * The way a painted text is closed depends on the style: one full reset when attributes were
 * written, or a separate reset for each colour when there were none. The remaining cases show when
 * the text comes back without any codes.
 */
#include "term/paint.hpp"

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

constexpr TerminalCaps kTrueColour{false, false, ColourLevel::TrueColour};

TEST(PaintTest, WritesBackgroundThenForegroundThenAttributes) {
    Style s;
    // A named colour goes out as a palette index, here 14, in the same form as an indexed one.
    s.fg = Colour::named(Colour::Kind::LightCyan);
    s.bg = Colour::indexed(236);
    // Italic gives code 3 and underline code 4, while Reversed adds nothing to the expected bytes.
    s.add.bits = Modifiers::Italic | Modifiers::Underlined | Modifiers::Reversed;
    EXPECT_EQ(paint_styled("X", s, kTrueColour),
              "\x1b[48;5;236m\x1b[38;5;14m\x1b[3m\x1b[4mX\x1b[0m");
    // Without attributes each colour gets its own reset, background first.
    s.add = {};
    EXPECT_EQ(paint_styled("X", s, kTrueColour), "\x1b[48;5;236m\x1b[38;5;14mX\x1b[49m\x1b[39m");
    // Only attributes we do not write, or only a reset colour: nothing to write.
    Style only_reversed;
    only_reversed.add.bits = Modifiers::Reversed;
    EXPECT_EQ(paint_styled("X", only_reversed, kTrueColour), "X");
    EXPECT_EQ(paint_styled("X", Style::foreground(Colour::named(Colour::Kind::Reset)), kTrueColour),
              "X");
    EXPECT_EQ(paint_styled("X", Style{}, kTrueColour), "X");
    // An empty text gives no bytes at all, so a coloured but empty span leaves no stray codes.
    EXPECT_EQ(paint_styled("", Style::foreground(Colour::rgb(1, 2, 3)), kTrueColour), "");
}

TEST(PaintTest, ColourCodes) {
    using K = Colour::Kind;
    struct Case {
        Colour colour;
        const char* want;
    };
    // Named colours use the 38;5 palette form, not the short codes from 30 to 37. An RGB colour
    // uses 38;2 with its three parts in decimal. With no attributes set, each case closes with 39,
    // which resets only the foreground.
    const Case cases[] = {
        {Colour::named(K::Black), "\x1b[38;5;0mX\x1b[39m"},
        {Colour::named(K::Red), "\x1b[38;5;1mX\x1b[39m"},  // the normal-intensity red
        {Colour::named(K::Yellow), "\x1b[38;5;3mX\x1b[39m"},
        {Colour::named(K::Gray), "\x1b[38;5;7mX\x1b[39m"},
        {Colour::named(K::DarkGray), "\x1b[38;5;8mX\x1b[39m"},
        {Colour::named(K::LightRed), "\x1b[38;5;9mX\x1b[39m"},
        {Colour::named(K::White), "\x1b[38;5;15mX\x1b[39m"},
        {Colour::indexed(200), "\x1b[38;5;200mX\x1b[39m"},
        {Colour::rgb(1, 22, 255), "\x1b[38;2;1;22;255mX\x1b[39m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paint_styled("X", Style::foreground(c.colour), kTrueColour), c.want) << c.want;
    // The level decides whether anything is written, never how a colour is written.
    EXPECT_EQ(paint_styled("X", Style::foreground(Colour::rgb(1, 2, 3)).bold(),
                           {false, false, ColourLevel::Basic}),
              "\x1b[38;2;1;2;3m\x1b[1mX\x1b[0m");
}

TEST(PaintTest, NoColourLevelLeavesTextAlone) {
    // The text holds an escape sequence of its own and must come back byte for byte: painting does
    // not filter what it is given. The two other capability flags are set to show that they do not
    // bring codes back at this level.
    const std::string text = "a\x1b[1mb ✓";
    Style s = Style::foreground(Colour::named(Colour::Kind::Red)).bold();
    s.bg = Colour::rgb(1, 2, 3);
    EXPECT_EQ(paint_styled(text, s, {true, true, ColourLevel::None}), text);
}

}  // namespace
}  // namespace larkfetch
