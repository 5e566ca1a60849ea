#include "ui/sanitized_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/capture_fd.hpp"
#include "support/line_texts.hpp"
#include "utils/format.hpp"

namespace larkfetch {
namespace {

// The first flag picks the ASCII glyphs: with it set, the arrow is `->` and the closing mark `+`.
const TerminalCaps kPlainUnicode{false, false, ColourLevel::None};
const TerminalCaps kPlainAscii{true, false, ColourLevel::None};

RenamedFiles pairs(std::size_t n, const std::string& name = "name") {
    RenamedFiles out;
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(name + std::to_string(i), "path" + std::to_string(i));
    return out;
}

// The panel as the terminal shows it at colour level none, one text per line.
std::vector<std::string> panel_text(const RenamedFiles& renamed, std::uint16_t width,
                                    const TerminalCaps& caps) {
    return test::painted_lines(sanitized_panel_lines(renamed, width, caps), caps);
}

TEST(SanitizedPanelTest, ColumnsLineUpWithinHalfTheRoom) {
    struct Case {
        RenamedFiles renamed;
        std::size_t width;
        std::string indent;
        std::size_t available, left, right;
        bool two_columns;
    };
    const std::string long_name(100, 'x');
    const std::vector<Case> cases = {
        // 80 columns: gutter 1 + indent 3 leave 76; the names are 5 wide, " -> " is 4.
        {pairs(2), 80, "   ", 76, 5, 67, true},
        // A long name takes at most half of what is left after the arrow.
        {pairs(1, long_name), 80, "   ", 76, 36, 36, true},
        {pairs(1, long_name), 47, " ", 45, 20, 21, true},
        // No room for a left column: one plain line per pair.
        {pairs(1), 4, " ", 2, 0, 0, false},
        {pairs(1), 0, " ", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const SanitizedPanel p = sanitized_panel(c.renamed, c.width, "\xE2\x94\x83", "->");
        EXPECT_EQ(p.indent, c.indent) << c.width;
        EXPECT_EQ(p.available, c.available) << c.width;
        EXPECT_EQ(p.left_width, c.left) << c.width;
        EXPECT_EQ(p.right_width, c.right) << c.width;
        EXPECT_EQ(p.two_columns, c.two_columns) << c.width;
    }
}

TEST(SanitizedPanelTest, ShowsFivePairsAndCountsTheRest) {
    const SanitizedPanel seven = sanitized_panel(pairs(7), 100, "|", "->");
    EXPECT_EQ(seven.title, "Sanitized 7 files for filesystem compatibility");
    EXPECT_EQ(seven.shown, pairs(5));
    EXPECT_EQ(seven.more, "+2 more, re-run with -v for all");
    const SanitizedPanel one = sanitized_panel(pairs(1), 100, "|", "->");
    EXPECT_EQ(one.title, "Sanitized 1 file for filesystem compatibility");
    EXPECT_FALSE(one.more);
}

TEST(SanitizedPanelLinesTest, HeaderFiveAlignedRowsAndTheRest) {
    RenamedFiles renamed = {{"a:b.txt", "a_b.txt"}, {"long?name.txt", "long_name.txt"}};
    for (int i = 0; i < 5; ++i)
        renamed.emplace_back(fmt::format("n{}*", i), fmt::format("n{}_", i));
    EXPECT_EQ(panel_text(renamed, 80, kPlainUnicode),
              (std::vector<std::string>{
                  "\xE2\x94\x83 ! Sanitized 7 files for filesystem compatibility",
                  "\xE2\x94\x83   a:b.txt       \xE2\x86\x92 a_b.txt",
                  "\xE2\x94\x83   long?name.txt \xE2\x86\x92 long_name.txt",
                  "\xE2\x94\x83   n0*           \xE2\x86\x92 n0_",
                  "\xE2\x94\x83   n1*           \xE2\x86\x92 n1_",
                  "\xE2\x94\x83   n2*           \xE2\x86\x92 n2_",
                  "\xE2\x94\x83   +2 more, re-run with -v for all",
              }));
    // ASCII glyphs, one file, no count line.
    EXPECT_EQ(panel_text({{"a:b", "a_b"}}, 80, kPlainAscii),
              (std::vector<std::string>{"| ! Sanitized 1 file for filesystem compatibility",
                                        "|   a:b -> a_b"}));
}

TEST(SanitizedPanelLinesTest, NarrowTerminalsCutEveryLineToTheWidth) {
    const std::string name = "a-very-long-metadata-name:with?odd*chars.txt";
    const std::string path = "a-very-long-metadata-name_with_odd_chars.txt";
    struct Case {
        std::uint16_t width;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        // From 48 columns on the indent is three spaces; the name keeps at most half of the
        // room after the arrow and is cut in the middle, the path takes the rest.
        {48,
         {"| ! Sanitized 1 file for filesystem compatibilit",
          "|   a-very-l...chars.txt -> a-very-l...chars.txt"}},
        {47,
         {"| ! Sanitized 1 file for filesystem compatibili",
          "| a-very-l...chars.txt -> a-very-lo...chars.txt"}},
        // No room for two columns: the pair as one plain line cut at the width.
        {6, {"| ! Sa", "| a-ve"}},
        {1, {"|", "|"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> got = panel_text({{name, path}}, c.width, kPlainAscii);
        EXPECT_EQ(got, c.want) << c.width;
        for (const std::string& line : got)
            EXPECT_LE(display_width(line), c.width) << line;
    }
}

// The panel as an interactive terminal receives it: the gutter and the mark in the warning
// colour (the mark bold too), the title bold, the name and the arrow muted, the path bold.
TEST(SanitizedPanelLinesTest, ColoursFollowTheRoles) {
    const TerminalCaps basic{false, false, ColourLevel::Basic};
    EXPECT_EQ(lines_to_text(sanitized_panel_lines({{"n:", "n_"}}, 80, basic), basic),
              "\x1b[38;5;3m\xE2\x94\x83\x1b[39m \x1b[38;5;3m\x1b[1m!\x1b[0m"
              " \x1b[1mSanitized 1 file for filesystem compatibility\x1b[0m\n"
              "\x1b[38;5;3m\xE2\x94\x83\x1b[39m   \x1b[38;5;8mn:\x1b[39m"
              "\x1b[38;5;8m \xE2\x86\x92 \x1b[39m\x1b[1mn_\x1b[0m");

    // On a light background in full colour, with the count of the pairs not shown (muted).
    const TerminalCaps light{false, true, ColourLevel::TrueColour};
    const std::vector<std::string> lines =
        test::painted_lines(sanitized_panel_lines(pairs(6, "n"), 80, light), light);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "\x1b[38;2;143;87;0m\xE2\x94\x83\x1b[39m \x1b[38;2;143;87;0m\x1b[1m!\x1b[0m"
              " \x1b[1mSanitized 6 files for filesystem compatibility\x1b[0m");
    EXPECT_EQ(lines[1],
              "\x1b[38;2;143;87;0m\xE2\x94\x83\x1b[39m   \x1b[38;2;92;77;64mn0\x1b[39m"
              "\x1b[38;2;92;77;64m \xE2\x86\x92 \x1b[39m\x1b[1mpath0\x1b[0m");
    EXPECT_EQ(lines[6],
              "\x1b[38;2;143;87;0m\xE2\x94\x83\x1b[39m"
              "   \x1b[38;2;92;77;64m+1 more, re-run with -v for all\x1b[39m");
}

TEST(SanitizedNamesLinesTest, OneLinePerChangeAndACountedClosingLine) {
    EXPECT_EQ(sanitized_names_lines({{"a:b.txt", "a_b.txt"}}, kPlainUnicode),
              "! Sanitized: a:b.txt \xE2\x86\x92 a_b.txt\n"
              "\n\xE2\x9C\x93 Sanitized 1 file for filesystem compatibility\n");
    EXPECT_EQ(sanitized_names_lines({{"a?", "a_"}, {"b*", "b_"}, {"c.", "c"}}, kPlainAscii),
              "! Sanitized: a? -> a_\n! Sanitized: b* -> b_\n! Sanitized: c. -> c\n"
              "\n+ Sanitized 3 files for filesystem compatibility\n");
}

// The lines for a pipe or a plain terminal: the mark and the word in the warning colour, the
// name and the arrow muted, the path bold; the closing line's done mark in the success colour.
TEST(SanitizedNamesLinesTest, ColoursFollowTheRoles) {
    EXPECT_EQ(sanitized_names_lines({{"n", "p"}}, {false, false, ColourLevel::Basic}),
              "\x1b[38;5;3m!\x1b[39m \x1b[38;5;3mSanitized:\x1b[39m \x1b[38;5;8mn\x1b[39m"
              " \x1b[38;5;8m\xE2\x86\x92\x1b[39m \x1b[1mp\x1b[0m\n"
              "\n\x1b[38;5;2m\xE2\x9C\x93\x1b[39m \x1b[1mSanitized\x1b[0m \x1b[1m1\x1b[0m"
              " file for filesystem compatibility\n");
    EXPECT_EQ(
        sanitized_names_lines({{"a?", "a_"}, {"b*", "b_"}}, {true, false, ColourLevel::TrueColour}),
        "\x1b[38;2;229;169;59m!\x1b[39m \x1b[38;2;229;169;59mSanitized:\x1b[39m"
        " \x1b[38;2;196;182;164ma?\x1b[39m \x1b[38;2;196;182;164m->\x1b[39m \x1b[1ma_\x1b[0m\n"
        "\x1b[38;2;229;169;59m!\x1b[39m \x1b[38;2;229;169;59mSanitized:\x1b[39m"
        " \x1b[38;2;196;182;164mb*\x1b[39m \x1b[38;2;196;182;164m->\x1b[39m \x1b[1mb_\x1b[0m\n"
        "\n\x1b[38;2;139;184;126m+\x1b[39m \x1b[1mSanitized\x1b[0m \x1b[1m2\x1b[0m"
        " files for filesystem compatibility\n");
}

TEST(ReportSanitizedNamesTest, LogsEveryChangeFirstAndPrintsAllOfThemOffTerminal) {
    const VerboseLogger logger{LogSink::Stderr, nullptr};
    std::string out;
    // The captures nest so that fd 2 and fd 1 land in separate strings. The inner result goes to
    // `out` because the outer call returns just the error text.
    const std::string err = testing::capture_fd(2, [&] {
        out = testing::capture_fd(1, [&] { report_sanitized_names(pairs(7), logger); });
    });
    EXPECT_NE(err.find("[verbose] sanitize: 'name0' -> 'path0'\n"), std::string::npos);
    EXPECT_NE(err.find("[verbose] sanitize: 'name6' -> 'path6'\n"), std::string::npos);
    EXPECT_NE(out.find("Sanitized: name6"), std::string::npos);
    EXPECT_NE(out.find("Sanitized 7 files"), std::string::npos);

    // With no renames both streams must stay empty, so no closing line about 0 files appears.
    const std::string nothing = testing::capture_fd(2, [&] {
        EXPECT_EQ(testing::capture_fd(1, [&] { report_sanitized_names({}, logger); }), "");
    });
    EXPECT_EQ(nothing, "");
}

}  // namespace
}  // namespace larkfetch
