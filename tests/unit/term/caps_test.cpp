#include "term/caps.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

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
    constexpr auto N = ColourLevel::None, B = ColourLevel::Basic, T = ColourLevel::TrueColour;
    struct Case {
        bool terminal;
        Vars vars;
        TerminalCaps want;  // ascii_only, light_background, colour_level
    };
    const std::vector<Case> cases = {
        {true, {{"TERM", "xterm-256color"}}, {false, false, B}},
        {true, {{"TERM", "xterm-256color"}, {"COLORTERM", "TrueColor"}}, {false, false, T}},
        {true, {{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, {false, false, T}},
        {true, {{"TERM", "xterm-direct"}}, {false, false, T}},
        {true, {}, {false, false, N}},
        {true, {{"WT_SESSION", "1"}}, {false, false, T}},
        {true, {{"WT_SESSION", ""}, {"TERM", "xterm"}}, {false, false, B}},
        // COLORTERM alone does not make a terminal without TERM colourful.
        {true, {{"COLORTERM", "truecolor"}}, {false, false, N}},
        {true, {{"TERM", "dumb"}, {"WT_SESSION", "1"}}, {true, false, N}},
        {true, {{"TERM", "DUMB"}, {"LANG", "en_US.UTF-8"}}, {true, false, N}},
        {true, {{"NO_COLOR", ""}, {"TERM", "xterm"}}, {false, false, B}},
        {true, {{"NO_COLOR", "1"}, {"TERM", "xterm"}, {"WT_SESSION", "1"}}, {false, false, N}},
        {true, {{"TERM", "xterm"}, {"TERM_PROGRAM", "WezTerm"}}, {false, false, T}},
        {true, {{"TERM", "xterm"}, {"TERM_PROGRAM", "vscode"}}, {false, false, T}},
        {true, {{"TERM", "xterm"}, {"TERM_PROGRAM", "iTerm.app"}}, {false, false, T}},
        {true, {{"TERM", "xterm"}, {"TERM_PROGRAM", "tmux"}}, {false, false, B}},
        // A redirected stream has no colour whatever the environment says; glyphs still
        // follow the locale.
        {false, {{"TERM", "xterm"}, {"COLORTERM", "truecolor"}, {"LANG", "C"}}, {true, false, N}},
        {false, {{"WT_SESSION", "1"}, {"COLORFGBG", "0;15"}}, {false, true, N}},
        // Locale: the first of LC_ALL, LC_CTYPE, LANG that is set and not empty decides.
        {true, {{"TERM", "xterm"}, {"LANG", "C"}}, {true, false, B}},
        {true, {{"TERM", "xterm"}, {"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, {false, false, B}},
        {true, {{"TERM", "xterm"}, {"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, {true, false, B}},
        {true, {{"TERM", "xterm"}, {"LC_CTYPE", "en_US.utf8"}, {"LANG", "C"}}, {false, false, B}},
        {true, {{"TERM", "xterm"}, {"LC_ALL", "POSIX"}}, {true, false, B}},
        // COLORFGBG: the last field, trimmed, 7 or 15 is a light background.
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0;15"}}, {false, true, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0;default;15"}}, {false, true, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "+7"}}, {false, true, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0; 15 "}}, {false, true, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "15;0"}}, {false, false, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "7x"}}, {false, false, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "-7"}}, {false, false, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "263"}}, {false, false, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0;15;"}}, {false, false, B}},
        {true, {{"TERM", "xterm"}, {"COLORFGBG", "0;+"}}, {false, false, B}},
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

}  // namespace
}  // namespace larkfetch
