/*
 * Checks the layout and wording of the panel that reports renamed files. Each test builds numbered
 * pairs, passes them to sanitized_panel with a width, a gutter and an arrow, and compares the
 * returned fields, so no output has to be captured.
 */
#include "downloader/sanitized_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkfetch {
namespace {

// Numbering from zero makes a shorter list a prefix of a longer one, so pairs(5) can stand for the
// first five of pairs(7).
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
        // With two columns, left and right share what the 4-column arrow leaves: 45 - 4 = 41
        // splits into 41 / 2 = 20 and 21.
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
        // The gutter is three bytes in UTF-8 but one column wide, so 80 - 1 - 3 = 76 holds only
        // when columns are counted, not bytes.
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

}  // namespace
}  // namespace larkfetch
