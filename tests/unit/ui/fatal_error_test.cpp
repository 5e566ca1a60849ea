#include "ui/fatal_error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace larkfetch {
namespace {

constexpr ErrorLineTarget kPipe = ErrorLineTarget::Pipe;
constexpr ErrorLineTarget kTerminal = ErrorLineTarget::Terminal;
constexpr ErrorLineTarget kStyled = ErrorLineTarget::Interactive;

TEST(FatalErrorTest, PlainAndStyledForms) {
    const TerminalCaps unicode{false, false, ColourLevel::None};
    const TerminalCaps ascii{true, false, ColourLevel::None};
    struct Case {
        const char* message;
        ErrorLineTarget target;
        TerminalCaps caps;
        const char* want;
    };
    const std::vector<Case> cases = {
        // To a pipe: the whole message unchanged, line breaks and all.
        {"Network error: x", kPipe, unicode, "Error: Network error: x"},
        {"a\nb\n", kPipe, unicode, "Error: a\nb\n"},
        {"a\x1b[2Jb", kPipe, unicode, "Error: a\x1b[2Jb"},
        {"", kPipe, unicode, "Error: "},
        // A terminal that takes no styling: the plain form, with the message through the
        // gate. Line breaks and tabs stay; a lone carriage return does not.
        {"a\nb\r\n\tc", kTerminal, unicode, "Error: a\nb\r\n\tc"},
        {"bad\x1b[2Jname\rx\u202e", kTerminal, ascii, "Error: bad?[2Jname?x?"},
        {"d\u202efdp.exe", kTerminal, unicode, "Error: d\uFFFDfdp.exe"},
        // Styled: mark on the first line only, continuation lines aligned under its text.
        {"Network error: x", kStyled, unicode, "┃ ✗ Network error: x"},
        {"Network error: x", kStyled, ascii, "| x Network error: x"},
        {"first\nsecond", kStyled, unicode, "┃ ✗ first\n┃   second"},
        {"a\r\nb\n", kStyled, unicode, "┃ ✗ a\n┃   b"},
        {"a\n\nb", kStyled, ascii, "| x a\n|   \n|   b"},
        {"", kStyled, unicode, "┃ ✗ "},
        {"\n", kStyled, unicode, "┃ ✗ "},
        // Outside text cannot steer the terminal through the styled form.
        {"bad\x1b[2Jname\rx", kStyled, ascii, "| x bad?[2Jname?x"},
        // A metadata preview keeps its indentation.
        {"Failed to parse XML: bad\n<files>\n\t<file/>", kStyled, ascii,
         "| x Failed to parse XML: bad\n|   <files>\n|   \t<file/>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fatal_error(c.message, c.target, c.caps), c.want) << c.message;
    }
}

TEST(FatalErrorTest, StyledFormPaintsBarAndBoldMarkInTheErrorColour) {
    EXPECT_EQ(format_fatal_error("boom\nmore", ErrorLineTarget::Interactive,
                                 {false, false, ColourLevel::Basic}),
              "\x1b[38;5;1m┃\x1b[39m \x1b[38;5;1m\x1b[1m✗\x1b[0m boom\n"
              "\x1b[38;5;1m┃\x1b[39m   more");
    EXPECT_EQ(format_fatal_error("boom", ErrorLineTarget::Interactive,
                                 {false, true, ColourLevel::TrueColour}),
              "\x1b[38;2;179;58;58m┃\x1b[39m \x1b[38;2;179;58;58m\x1b[1m✗\x1b[0m boom");
    // The plain forms never carry escapes, whatever the colour level.
    EXPECT_EQ(
        format_fatal_error("boom", ErrorLineTarget::Pipe, {false, false, ColourLevel::TrueColour}),
        "Error: boom");
}

}  // namespace
}  // namespace larkfetch
