#include "ui/fatal_error.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace larkfetch
