#include "ui/theme/palette.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/paint.hpp"

namespace larkfetch {
namespace {

constexpr TerminalCaps kDark0{false, false, ColourLevel::TrueColour};
constexpr TerminalCaps kLight0{false, true, ColourLevel::TrueColour};
constexpr TerminalCaps kDark1{false, false, ColourLevel::Basic};
constexpr TerminalCaps kLight1{false, true, ColourLevel::Basic};

TEST(PaletteTest, PaintersWriteSgrSequencesPerLevel) {
    struct Case {
        std::string got;
        const char* want;
    };
    const std::vector<Case> cases = {
        {paint_warning("X", kDark0), "\x1b[38;2;229;169;59mX\x1b[39m"},
        {paint_warning("X", kLight0), "\x1b[38;2;143;87;0mX\x1b[39m"},
        {paint_warning("X", kDark1), "\x1b[38;5;3mX\x1b[39m"},
        {paint_muted("X", kDark1), "\x1b[38;5;8mX\x1b[39m"},
        {paint_muted("X", kLight0), "\x1b[38;2;92;77;64mX\x1b[39m"},
        {paint_amber("X", kDark0), "\x1b[38;2;242;201;107mX\x1b[39m"},
        {paint_amber("X", kDark1), "\x1b[38;5;3mX\x1b[39m"},
        {paint_success("X", kLight1), "\x1b[38;5;2mX\x1b[39m"},
        {paint_success("X", kLight0), "\x1b[38;2;47;110;58mX\x1b[39m"},
        {paint_error("X", kDark0), "\x1b[38;2;217;107;107mX\x1b[39m"},
        {paint_error("X", kDark1), "\x1b[38;5;1mX\x1b[39m"},
        {paint_bold("X", kDark1), "\x1b[1mX\x1b[0m"},
        {paint_styled("X", success_style(kDark0), kDark0), "\x1b[38;2;139;184;126m\x1b[1mX\x1b[0m"},
        {paint_styled("X", success_style(kDark1), kDark1), "\x1b[38;5;2m\x1b[1mX\x1b[0m"},
        {paint_styled("X", title_style(kLight0), kLight0), "\x1b[38;2;148;91;14m\x1b[1mX\x1b[0m"},
        {paint_styled("X", warning_style(kDark1), kDark1), "\x1b[38;5;3mX\x1b[39m"},
        {paint_styled("X", error_style(kDark1), kDark1), "\x1b[38;5;1mX\x1b[39m"},
        {paint_styled("X", bold_style(kDark0), kDark0), "\x1b[1mX\x1b[0m"},
        {paint_styled("X", role_style(ColourRole::Frame, kLight0), kLight0),
         "\x1b[38;2;148;91;14mX\x1b[39m"},
        {paint_styled("X", role_style(ColourRole::Track, kDark0), kDark0),
         "\x1b[38;2;99;77;60mX\x1b[39m"},
        {paint_styled("X", role_style(ColourRole::Track, kLight0), kLight0),
         "\x1b[38;2;181;166;146mX\x1b[39m"},
        {paint_styled("X", role_style(ColourRole::Track, kLight1), kLight1),
         "\x1b[38;5;8mX\x1b[39m"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

TEST(PaletteTest, EveryPainterAndStyleIsPlainWithoutColour) {
    const std::string text = "a\x1b[1mb ✓";
    for (bool light : {false, true}) {
        const TerminalCaps none{false, light, ColourLevel::None};
        EXPECT_EQ(paint_bold(text, none), text);
        EXPECT_EQ(paint_warning(text, none), text);
        EXPECT_EQ(paint_muted(text, none), text);
        EXPECT_EQ(paint_amber(text, none), text);
        EXPECT_EQ(paint_success(text, none), text);
        EXPECT_EQ(paint_error(text, none), text);
        for (const Style& s :
             {bold_style(none), warning_style(none), title_style(none), success_style(none),
              error_style(none), gradient_style(none, 1, 3, GradientRamp::Green)}) {
            EXPECT_EQ(s, Style{});
        }
        EXPECT_EQ(role_colour(ColourRole::Error, none), std::nullopt);
    }
}

TEST(PaletteTest, GradientInterpolatesBetweenTheRampEnds) {
    auto fg = [](Style s) { return s.fg; };
    const auto amber = GradientRamp::Amber, green = GradientRamp::Green;
    EXPECT_EQ(fg(gradient_style(kDark0, 0, 5, amber)), Colour::rgb(196, 132, 37));
    // 166.5 rounds half away from zero.
    EXPECT_EQ(fg(gradient_style(kDark0, 2, 5, amber)), Colour::rgb(219, 167, 72));
    EXPECT_EQ(fg(gradient_style(kDark0, 4, 5, amber)), Colour::rgb(242, 201, 107));
    EXPECT_EQ(fg(gradient_style(kDark0, 9, 5, amber)), Colour::rgb(242, 201, 107));
    EXPECT_EQ(fg(gradient_style(kDark0, 0, 1, amber)), Colour::rgb(242, 201, 107));
    EXPECT_EQ(fg(gradient_style(kDark0, 0, 0, green)), Colour::rgb(169, 212, 156));
    EXPECT_EQ(fg(gradient_style(kLight0, 0, 3, green)), Colour::rgb(47, 110, 58));
    EXPECT_EQ(fg(gradient_style(kLight0, 2, 3, amber)), Colour::rgb(196, 132, 37));
    EXPECT_EQ(fg(gradient_style(kDark1, 0, 3, green)), Colour::named(Colour::Kind::Green));
    EXPECT_EQ(fg(gradient_style(kLight1, 0, 3, amber)), Colour::named(Colour::Kind::Yellow));
    EXPECT_FALSE(gradient_style(kDark0, 1, 3, amber).add.has(Modifiers::Bold));
}

}  // namespace
}  // namespace larkfetch
