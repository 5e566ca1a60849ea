#include "ui/fatal_error.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace larkfetch {
namespace {

TEST(FatalErrorTest, PlainAndStyledForms) {
    const TerminalCaps unicode{false, false, ColourLevel::None};
    const TerminalCaps ascii{true, false, ColourLevel::None};
    struct Case {
        const char* message;
        bool styled;
        TerminalCaps caps;
        const char* want;
    };
    const std::vector<Case> cases = {
        // Not styled: the whole message unchanged, line breaks and all.
        {"Network error: x", false, unicode, "Error: Network error: x"},
        {"a\nb\n", false, unicode, "Error: a\nb\n"},
        {"a\x1b[2Jb", false, unicode, "Error: a\x1b[2Jb"},
        {"", false, unicode, "Error: "},
        // Styled: mark on the first line only, continuation lines aligned under its text.
        {"Network error: x", true, unicode, "┃ ✗ Network error: x"},
        {"Network error: x", true, ascii, "| x Network error: x"},
        {"first\nsecond", true, unicode, "┃ ✗ first\n┃   second"},
        {"a\r\nb\n", true, unicode, "┃ ✗ a\n┃   b"},
        {"a\n\nb", true, ascii, "| x a\n|   \n|   b"},
        {"", true, unicode, "┃ ✗ "},
        {"\n", true, unicode, "┃ ✗ "},
        // Outside text cannot steer the terminal through the styled form.
        {"bad\x1b[2Jname\rx", true, ascii, "| x bad?[2Jname?x"},
        // A metadata preview keeps its indentation.
        {"Failed to parse XML: bad\n<files>\n\t<file/>", true, ascii,
         "| x Failed to parse XML: bad\n|   <files>\n|   \t<file/>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fatal_error(c.message, c.styled, c.caps), c.want) << c.message;
    }
}

TEST(FatalErrorTest, StyledFormPaintsBarAndBoldMarkInTheErrorColour) {
    EXPECT_EQ(format_fatal_error("boom\nmore", true, {false, false, ColourLevel::Basic}),
              "\x1b[38;5;1m┃\x1b[39m \x1b[38;5;1m\x1b[1m✗\x1b[0m boom\n"
              "\x1b[38;5;1m┃\x1b[39m   more");
    EXPECT_EQ(format_fatal_error("boom", true, {false, true, ColourLevel::TrueColour}),
              "\x1b[38;2;179;58;58m┃\x1b[39m \x1b[38;2;179;58;58m\x1b[1m✗\x1b[0m boom");
    // Plain form never carries escapes, whatever the colour level.
    EXPECT_EQ(format_fatal_error("boom", false, {false, false, ColourLevel::TrueColour}),
              "Error: boom");
}

ProgressEvent::FileFinished finished(std::string name, FinishOutcome outcome) {
    ProgressEvent::FileFinished e{std::move(name), std::move(outcome)};
    return e;
}

TEST(FileResultLineTest, EachOutcomeHasItsMarkAndDetail) {
    using std::chrono::milliseconds;
    const TerminalCaps unicode{false, false, ColourLevel::None};
    const TerminalCaps ascii{true, false, ColourLevel::None};
    struct Case {
        ProgressEvent::FileFinished event;
        TerminalCaps caps;
        const char* want;
    };
    const std::vector<Case> cases = {
        {finished("dir/a.bin", FinishOutcome::Completed{milliseconds(2500), 1024, true}), unicode,
         "✓ dir/a.bin  (1.00KB in 2.50s, MD5 ok)"},
        {finished("dir/a.bin", FinishOutcome::Completed{milliseconds(2500), 1024, false}), unicode,
         "✓ dir/a.bin  (1.00KB in 2.50s)"},
        {finished("a.bin", FinishOutcome::Completed{std::chrono::seconds(61), 0, true}), ascii,
         "+ a.bin  (0B in 1m 1s, MD5 ok)"},
        {finished("a.bin", FinishOutcome::Skipped{5, true}), unicode,
         "↷ a.bin  (skipped, already exists)"},
        {finished("a.bin", FinishOutcome::Skipped{5, false}), ascii,
         "> a.bin  (skipped, already verified)"},
        {finished("a.bin", FinishOutcome::Md5Mismatch{"00", "11"}), unicode,
         "! a.bin  (MD5 mismatch, kept .part)"},
        {finished("a.bin", FinishOutcome::Failed{"HTTP error 403 Forbidden: denied"}), ascii,
         "x a.bin  (HTTP error 403 Forbidden: denied)"},
        {finished("a.bin", FinishOutcome::Failed{"boom"}), unicode, "✗ a.bin  (boom)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_result_line(c.event, c.caps), c.want);
}

TEST(FileResultLineTest, MarksAreBoldExceptTheMutedSkipMark) {
    const TerminalCaps basic{false, false, ColourLevel::Basic};
    EXPECT_EQ(file_result_line(finished("a", FinishOutcome::Skipped{1, true}), basic),
              "\x1b[38;5;8m↷\x1b[39m a  \x1b[38;5;8m(skipped, already exists)\x1b[39m");
    EXPECT_EQ(file_result_line(finished("a", FinishOutcome::Failed{"no"}), basic),
              "\x1b[38;5;1m\x1b[1m✗\x1b[0m a  \x1b[38;5;1m(no)\x1b[39m");
    EXPECT_EQ(file_result_line(finished("a", FinishOutcome::Md5Mismatch{}), basic),
              "\x1b[38;5;3m\x1b[1m!\x1b[0m a  \x1b[38;5;3m(MD5 mismatch, kept .part)\x1b[39m");
    EXPECT_EQ(
        file_result_line(finished("a", FinishOutcome::Completed{{}, 1, false}),
                         {false, false, ColourLevel::TrueColour}),
        "\x1b[38;2;139;184;126m\x1b[1m✓\x1b[0m a  \x1b[38;2;196;182;164m(1B in 0.00s)\x1b[39m");
}

TEST(FileResultLineTest, OutsideTextIsKeptForPipesAndMadeSafeForTerminals) {
    const TerminalCaps caps{true, false, ColourLevel::None};
    const auto event = finished("a\u009b2J.bin", FinishOutcome::Failed{"bad\x1b]0;title\x07"});
    EXPECT_EQ(file_result_line(event, caps), "x a\u009b2J.bin  (bad\x1b]0;title\x07)");
    EXPECT_EQ(file_result_line(event, caps, true), "x a?2J.bin  (bad?]0;title?)");
}

}  // namespace
}  // namespace larkfetch
