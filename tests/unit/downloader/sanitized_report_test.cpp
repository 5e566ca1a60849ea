#include "downloader/sanitized_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture_fd.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {
namespace {

const TerminalCaps kPlainUnicode{false, false, ColourLevel::None};
const TerminalCaps kPlainAscii{true, false, ColourLevel::None};

TEST(SanitizedNamesLinesTest, OneLinePerChangeAndACountedClosingLine) {
    EXPECT_EQ(sanitized_names_lines({{"a:b.txt", "a_b.txt"}}, kPlainUnicode),
              "! Sanitized: a:b.txt \xE2\x86\x92 a_b.txt\n"
              "\n\xE2\x9C\x93 Sanitized 1 file for filesystem compatibility\n");
    EXPECT_EQ(sanitized_names_lines({{"a?", "a_"}, {"b*", "b_"}, {"c.", "c"}}, kPlainAscii),
              "! Sanitized: a? -> a_\n! Sanitized: b* -> b_\n! Sanitized: c. -> c\n"
              "\n+ Sanitized 3 files for filesystem compatibility\n");
}

TEST(SanitizedNamesLinesTest, ColoursFollowTheRoles) {
    const TerminalCaps basic{false, false, ColourLevel::Basic};
    const std::string text = sanitized_names_lines({{"n", "p"}}, basic);
    EXPECT_TRUE(text.starts_with(paint_warning("!", basic) + " " +
                                 paint_warning("Sanitized:", basic) + " " +
                                 paint_muted("n", basic)));
    EXPECT_NE(text.find(paint_bold("p", basic) + "\n"), std::string::npos);
    EXPECT_NE(text.find(paint_success("\xE2\x9C\x93", basic)), std::string::npos);
}

RenamedFiles pairs(std::size_t n, const std::string& name = "name") {
    RenamedFiles out;
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(name + std::to_string(i), "path" + std::to_string(i));
    return out;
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

TEST(ReportSanitizedNamesTest, LogsEveryChangeFirstAndPrintsAllOfThemOffTerminal) {
    const VerboseLogger logger{LogSink::Stderr, nullptr};
    std::string out;
    const std::string err = testing::capture_fd(2, [&] {
        out = testing::capture_fd(1, [&] { report_sanitized_names(pairs(7), logger); });
    });
    EXPECT_NE(err.find("[verbose] sanitize: 'name0' -> 'path0'\n"), std::string::npos);
    EXPECT_NE(err.find("[verbose] sanitize: 'name6' -> 'path6'\n"), std::string::npos);
    EXPECT_NE(out.find("Sanitized: name6"), std::string::npos);
    EXPECT_NE(out.find("Sanitized 7 files"), std::string::npos);

    const std::string nothing = testing::capture_fd(2, [&] {
        EXPECT_EQ(testing::capture_fd(1, [&] { report_sanitized_names({}, logger); }), "");
    });
    EXPECT_EQ(nothing, "");
}

}  // namespace
}  // namespace larkfetch
