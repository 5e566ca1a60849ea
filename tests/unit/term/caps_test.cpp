#include "term/caps.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "term/display.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "term/styled.hpp"
#include "utils/format.hpp"

namespace larkfetch {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

EnvLookup env_of(const Vars& vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(CapsTest, EnvironmentDecidesColourGlyphsAndBackground) {
    struct Case {
        bool terminal;
        Vars vars;
        TerminalCaps want;  // ascii_only, light_background, colour_level
    };
    const std::vector<Case> cases = {
        {true, {{"TERM", "xterm-256color"}}, {false, false, 1}},
        {true, {{"TERM", "xterm-256color"}, {"COLORTERM", "TrueColor"}}, {false, false, 0}},
        {true, {{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, {false, false, 0}},
        {true, {{"TERM", "xterm-direct"}}, {false, false, 0}},
        {true, {}, {false, false, 2}},
        {true, {{"WT_SESSION", "1"}}, {false, false, 0}},
        {true, {{"WT_SESSION", ""}, {"TERM", "xterm"}}, {false, false, 1}},
        // COLORTERM alone does not make a terminal without TERM colourful.
        {true, {{"COLORTERM", "truecolor"}}, {false, false, 2}},
        {true, {{"TERM", "dumb"}, {"WT_SESSION", "1"}}, {true, false, 2}},
        {true, {{"TERM", "DUMB"}, {"LANG", "en_US.UTF-8"}}, {true, false, 2}},
        {true, {{"NO_COLOR", ""}, {"TERM", "xterm"}}, {false, false, 1}},
        {true, {{"NO_COLOR", "1"}, {"TERM", "xterm"}, {"WT_SESSION", "1"}}, {false, false, 2}},
        {true, {{"TERM", "xterm"}, {"TERM_PROGRAM", "WezTerm"}}, {false, false, 0}},
        {true, {{"TERM", "xterm"}, {"TERM_PROGRAM", "vscode"}}, {false, false, 0}},
        {true, {{"TERM", "xterm"}, {"TERM_PROGRAM", "iTerm.app"}}, {false, false, 0}},
        {true, {{"TERM", "xterm"}, {"TERM_PROGRAM", "tmux"}}, {false, false, 1}},
        // A redirected stream has no colour whatever the environment says; glyphs still
        // follow the locale.
        {false, {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}, {"LANG", "C"}}, {true, false, 2}},
        {false, {{"WT_SESSION", "1"}, {"COLORFGBG", "0;15"}}, {false, true, 2}},
        // Locale: the first of LC_ALL, LC_CTYPE, LANG that is set and not empty decides.
        {true, {{"TERM", "xterm"}, {"LANG", "C"}}, {true, false, 1}},
        {true, {{"TERM", "xterm"}, {"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, {false, false, 1}},
        {true, {{"TERM", "xterm"}, {"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, {true, false, 1}},
        {true, {{"TERM", "xterm"}, {"LC_CTYPE", "en_US.utf8"}, {"LANG", "C"}}, {false, false, 1}},
        {true, {{"TERM", "xterm"}, {"LC_ALL", "POSIX"}}, {true, false, 1}},
        // COLORFGBG: the last field, trimmed, 7 or 15 is a light background.
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0;15"}}, {false, true, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0;default;15"}}, {false, true, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "+7"}}, {false, true, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0; 15 "}}, {false, true, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "15;0"}}, {false, false, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "7x"}}, {false, false, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "-7"}}, {false, false, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "263"}}, {false, false, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0;15;"}}, {false, false, 1}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0;+"}}, {false, false, 1}},
    };
    for (const auto& c : cases) {
        const TerminalCaps got = detect_capabilities(c.terminal, env_of(c.vars));
        std::string where;
        for (const auto& [k, v] : c.vars)
            where += k + "=" + v + " ";
        EXPECT_EQ(got.ascii_only, c.want.ascii_only) << where;
        EXPECT_EQ(got.light_background, c.want.light_background) << where;
        EXPECT_EQ(got.colour_level, c.want.colour_level) << where;
    }
}

TEST(CapsTest, InteractiveNeedsATerminalThatIsNotDumbAndHasASize) {
    const ConsoleSize size{80, 24};
    struct Case {
        bool terminal;
        Vars vars;
        std::optional<ConsoleSize> size;
        bool want;
    };
    const std::vector<Case> cases = {
        {true, {{"TERM", "xterm"}}, size, true},
        {true, {}, size, true},
        {false, {{"TERM", "xterm"}}, size, false},
        {true, {{"TERM", ""}}, size, false},
        {true, {{"TERM", "Dumb"}}, size, false},
        {true, {{"TERM", "xterm"}}, std::nullopt, false},
        {true, {{"TERM", "xterm"}}, ConsoleSize{0, 24}, false},
        {true, {{"TERM", "xterm"}}, ConsoleSize{80, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_interactive_terminal(c.terminal, c.size, env_of(c.vars)), c.want);
    }
}

TEST(CapsTest, ConsoleSizeOfAFileIsUnreadable) {
    // The test's own output may be a terminal; a pipe never is.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_FALSE(console_size_of(fds[1]).has_value());
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_GE(terminal_width(), 1u);
}

TEST(PaletteTest, PaintersWriteSgrSequencesPerLevel) {
    const bool dark = false, light = true;
    struct Case {
        std::string got;
        const char* want;
    };
    const std::vector<Case> cases = {
        {paint_warning("X", dark, 0), "\x1b[38;2;229;169;59mX\x1b[39m"},
        {paint_warning("X", light, 0), "\x1b[38;2;143;87;0mX\x1b[39m"},
        {paint_warning("X", dark, 1), "\x1b[38;5;3mX\x1b[39m"},
        {paint_muted("X", dark, 1), "\x1b[38;5;8mX\x1b[39m"},
        {paint_muted("X", light, 0), "\x1b[38;2;92;77;64mX\x1b[39m"},
        {paint_amber("X", dark, 0), "\x1b[38;2;242;201;107mX\x1b[39m"},
        {paint_amber("X", dark, 1), "\x1b[38;5;3mX\x1b[39m"},
        {paint_success("X", dark, 1), "\x1b[38;5;2mX\x1b[39m"},
        {paint_success("X", light, 0), "\x1b[38;2;47;110;58mX\x1b[39m"},
        {paint_error("X", dark, 0), "\x1b[38;2;217;107;107mX\x1b[39m"},
        {paint_error("X", dark, 1), "\x1b[38;5;1mX\x1b[39m"},
        {paint_bold("X", 1), "\x1b[1mX\x1b[0m"},
        {paint("X", 0, term_colour::kWhite, true), "\x1b[38;5;15m\x1b[1mX\x1b[0m"},
        {paint_styled("X", success_style(dark, 0), 0), "\x1b[38;2;139;184;126m\x1b[1mX\x1b[0m"},
        {paint_styled("X", success_style(dark, 1), 1), "\x1b[38;5;2m\x1b[1mX\x1b[0m"},
        {paint_styled("X", title_style(light, 0), 0), "\x1b[38;2;148;91;14m\x1b[1mX\x1b[0m"},
        {paint_styled("X", warning_style(dark, 1), 1), "\x1b[38;5;3mX\x1b[39m"},
        {paint_styled("X", error_style(dark, 1), 1), "\x1b[38;5;1mX\x1b[39m"},
        {paint_styled("X", bold_style(0), 0), "\x1b[1mX\x1b[0m"},
        {paint_styled("", success_style(dark, 0), 0), ""},
        {paint_styled("X", Style{}, 0), "X"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << i;
}

TEST(PaletteTest, StylePainterWritesBackgroundThenForegroundThenAttributes) {
    Style s;
    s.fg = Colour::named(Colour::Kind::LightCyan);
    s.bg = Colour::indexed(236);
    s.add.bits = Modifiers::Italic | Modifiers::Underlined | Modifiers::Reversed;
    EXPECT_EQ(paint_styled("X", s, 0), "\x1b[48;5;236m\x1b[38;5;14m\x1b[3m\x1b[4mX\x1b[0m");
    // Without attributes each colour gets its own reset, background first.
    s.add = {};
    EXPECT_EQ(paint_styled("X", s, 0), "\x1b[48;5;236m\x1b[38;5;14mX\x1b[49m\x1b[39m");
    // Only attributes we do not write, or only a reset colour: nothing to write.
    Style only_reversed;
    only_reversed.add.bits = Modifiers::Reversed;
    EXPECT_EQ(paint_styled("X", only_reversed, 0), "X");
    EXPECT_EQ(paint_styled("X", Style::foreground(Colour::named(Colour::Kind::Reset)), 0), "X");
}

TEST(PaletteTest, KitColoursMapToTerminalColours) {
    using K = Colour::Kind;
    namespace tc = term_colour;
    EXPECT_EQ(terminal_colour(Colour::named(K::Reset)), std::nullopt);
    EXPECT_EQ(terminal_colour(Colour::named(K::Red)), tc::kDarkRed);
    EXPECT_EQ(terminal_colour(Colour::named(K::Yellow)), tc::kDarkYellow);
    EXPECT_EQ(terminal_colour(Colour::named(K::Gray)), tc::kGrey);
    EXPECT_EQ(terminal_colour(Colour::named(K::DarkGray)), tc::kDarkGrey);
    EXPECT_EQ(terminal_colour(Colour::named(K::LightRed)), tc::kRed);
    EXPECT_EQ(terminal_colour(Colour::named(K::White)), tc::kWhite);
    EXPECT_EQ(terminal_colour(Colour::rgb(1, 2, 3)), TermColour::rgb(1, 2, 3));
    EXPECT_EQ(terminal_colour(Colour::indexed(200)), TermColour::basic(200));
}

TEST(PaletteTest, EveryPainterLeavesTextAloneWithoutColour) {
    const std::string text = "a\x1b[1mb ✓";
    for (bool light : {false, true}) {
        EXPECT_EQ(paint(text, 2, term_colour::kRed, true), text);
        EXPECT_EQ(paint_bold(text, 2), text);
        EXPECT_EQ(paint_warning(text, light, 2), text);
        EXPECT_EQ(paint_muted(text, light, 2), text);
        EXPECT_EQ(paint_amber(text, light, 2), text);
        EXPECT_EQ(paint_success(text, light, 2), text);
        EXPECT_EQ(paint_error(text, light, 2), text);
        for (const Style& s :
             {bold_style(2), warning_style(light, 2), title_style(light, 2),
              success_style(light, 2), error_style(light, 2),
              gradient_style(light, 2, 1, 3, GradientRamp::Green), success_style(light, 0)}) {
            EXPECT_EQ(paint_styled(text, s, 2), text);
        }
        EXPECT_EQ(bold_style(2), Style{});
        EXPECT_EQ(success_style(light, 2), Style{});
    }
}

TEST(PaletteTest, GradientInterpolatesBetweenTheRampEnds) {
    auto fg = [](Style s) { return s.fg; };
    const auto amber = GradientRamp::Amber, green = GradientRamp::Green;
    EXPECT_EQ(fg(gradient_style(false, 0, 0, 5, amber)), Colour::rgb(196, 132, 37));
    // 166.5 rounds half away from zero.
    EXPECT_EQ(fg(gradient_style(false, 0, 2, 5, amber)), Colour::rgb(219, 167, 72));
    EXPECT_EQ(fg(gradient_style(false, 0, 4, 5, amber)), Colour::rgb(242, 201, 107));
    EXPECT_EQ(fg(gradient_style(false, 0, 9, 5, amber)), Colour::rgb(242, 201, 107));
    EXPECT_EQ(fg(gradient_style(false, 0, 0, 1, amber)), Colour::rgb(242, 201, 107));
    EXPECT_EQ(fg(gradient_style(false, 0, 0, 0, green)), Colour::rgb(169, 212, 156));
    EXPECT_EQ(fg(gradient_style(true, 0, 0, 3, green)), Colour::rgb(47, 110, 58));
    EXPECT_EQ(fg(gradient_style(true, 0, 2, 3, amber)), Colour::rgb(196, 132, 37));
    EXPECT_EQ(fg(gradient_style(false, 1, 0, 3, green)), Colour::named(Colour::Kind::Green));
    EXPECT_EQ(fg(gradient_style(true, 1, 0, 3, amber)), Colour::named(Colour::Kind::Yellow));
    EXPECT_FALSE(gradient_style(false, 0, 1, 3, amber).add.has(Modifiers::Bold));
}

TEST(GlyphsTest, SetsFollowTheAsciiFlagAndKeepTheirSlots) {
    const GlyphSet& uni = glyph_set({false, false, 0});
    const GlyphSet& ascii = glyph_set({true, false, 0});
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

TEST(DisplaySafeTest, ControlsBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        bool ascii;
        LineBreaks breaks;
        const char* want;
    };
    const auto R = LineBreaks::Replace, K = LineBreaks::Keep;
    const std::vector<Case> cases = {
        {"plain name ✓ 日本", false, R, "plain name ✓ 日本"},
        {"a\x1b[31mb", false, R, "a\uFFFD[31mb"},
        {"a\x1b[31mb", true, R, "a?[31mb"},
        {"t\tab\x7f", false, R, "t\uFFFDab\uFFFD"},
        {std::string("nul\0", 4), true, R, "nul?"},
        // C1 controls, the 8-bit CSI among them, and a lone invalid byte.
        {"x\u009b2Jy\u0085", false, R, "x\uFFFD2Jy\uFFFD"},
        {"raw\x9b"
         "2J",
         true, R, "raw?2J"},
        {"one\ntwo\r\nthree\rfour", false, R, "one\uFFFDtwo\uFFFD\uFFFDthree\uFFFDfour"},
        {"one\ntwo\r\nthree\rfour", true, K, "one\ntwo\r\nthree?four"},
        {"end\r", true, K, "end?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_safe(c.in, c.ascii, c.breaks), c.want) << c.in;
}

TEST(StyledLinesTest, LinesJoinWithOneBreakAndSpansPaintOnTheirOwn) {
    const std::vector<Line> lines = {
        {{{"l1", bold_style(0)}, {" x", Style{}}}},
        {{{"l2", warning_style(false, 1)}}},
    };
    EXPECT_EQ(lines_to_text(lines, 2), "l1 x\nl2");
    EXPECT_EQ(lines_to_text(lines, 1), "\x1b[1ml1\x1b[0m x\n\x1b[38;5;3ml2\x1b[39m");
    EXPECT_EQ(lines_to_text({}, 0), "");
    EXPECT_EQ(lines_to_text({Line{}, Line{}}, 0), "\n");
}

}  // namespace
}  // namespace larkfetch
