#include "ui/interrupt_notice.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/stdout_capture.hpp"

namespace larkfetch {
namespace {

using testing::ScopedEnv;
using testing::StdoutCapture;

constexpr const char* kText = " Received Ctrl+C, finishing current operation...\n";

// Every variable the terminal capabilities read, set to the given values and the rest unset.
struct TerminalEnv {
    const char* term;
    const char* lang;
    const char* colorterm = nullptr;
    const char* colorfgbg = nullptr;
    const char* no_color = nullptr;
};

std::string notice_written(bool terminal, const TerminalEnv& env) {
    StdoutCapture capture(terminal);
    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    const ScopedEnv pinned({{"TERM", value(env.term)},
                            {"LANG", value(env.lang)},
                            {"LC_ALL", std::nullopt},
                            {"LC_CTYPE", std::nullopt},
                            {"COLORTERM", value(env.colorterm)},
                            {"COLORFGBG", value(env.colorfgbg)},
                            {"NO_COLOR", value(env.no_color)},
                            {"WT_SESSION", std::nullopt},
                            {"TERM_PROGRAM", std::nullopt}});
    print_interrupt_notice();
    // At least the line break, a one-byte mark and the text.
    return capture.output_of_at_least(2 + std::string_view(kText).size());
}

TEST(InterruptNoticeTest, OneLineAfterAnEmptyOneWithAnUncolouredMark) {
    EXPECT_EQ(interrupt_notice("x"), "\nx Received Ctrl+C, finishing current operation...\n");
    // Standard output is not a terminal: no colour whatever the environment asks for, and the
    // locale decides the glyph set and so the mark.
    EXPECT_EQ(notice_written(false, {"xterm", "en_US.UTF-8", "truecolor"}),
              std::string("\n\xE2\x9C\x97") + kText);  // ✗
    EXPECT_EQ(notice_written(false, {"xterm", "C", "truecolor"}), std::string("\nx") + kText);
}

TEST(InterruptNoticeTest, OnATerminalTheMarkIsPaintedInTheErrorColour) {
    struct Case {
        TerminalEnv env;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{"xterm", "en_US.UTF-8"}, std::string("\n\x1b[38;5;1m\xE2\x9C\x97\x1b[39m") + kText},
        {{"xterm-256color", "C", "truecolor", "0;15"},
         std::string("\n\x1b[38;2;179;58;58mx\x1b[39m") + kText},
        {{"xterm", "en_US.UTF-8", "truecolor"},
         std::string("\n\x1b[38;2;217;107;107m\xE2\x9C\x97\x1b[39m") + kText},
        {{"xterm", "en_US.UTF-8", "truecolor", nullptr, "1"},
         std::string("\n\xE2\x9C\x97") + kText},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notice_written(true, c.env), c.want) << c.env.term << " " << c.env.lang;
}

}  // namespace
}  // namespace larkfetch
