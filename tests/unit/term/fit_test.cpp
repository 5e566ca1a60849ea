#include "term/fit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/format.hpp"

namespace larkfetch {
namespace {

TEST(TruncateMiddleTest, KeepsStartAndEndWithinTheBudget) {
    struct Case {
        std::string text;
        std::size_t budget;
        std::string ellipsis;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"abcdefghij", 7, "…", "abc…hij"},
        {"abcdefghij", 6, "…", "ab…hij"},  // the odd column goes to the end
        {"abcdefghij", 10, "…", "abcdefghij"},
        {"abcdefghij", 0, "…", ""},
        {"abcdefghij", 2, "...", ".."},  // only the ellipsis, cut, never text of the input
        {"abcdefghij", 3, "...", "..."},
        {"abcdefghij", 4, "...", "...j"},
        {"abcdefghij", 1, "…", "…"},
        // A wide character that would straddle a limit is left out.
        {"中文字符测试", 7, "…", "中…试"},
        {"中文字符测试", 12, "…", "中文字符测试"},
        {"abc中", 3, "…", "a…"},
        {"abc中", 4, "…", "a…中"},
        // A full head still takes the combining marks of its last character; the tail never
        // starts with a mark whose base was cut off.
        {"ae\u0301xxxxxxxx", 5, "…", "ae\u0301…xx"},
        {"abcdef中\u0301h", 4, "…", "a…h"},
        {"abcdefge\u0301h", 4, "…", "a…e\u0301h"},
    };
    for (const auto& c : cases) {
        const std::string got = truncate_middle(c.text, c.budget, c.ellipsis);
        EXPECT_EQ(got, c.want) << c.text << " / " << c.budget;
        EXPECT_LE(display_width(got), c.budget) << c.text;
    }
}

TEST(PadToWidthTest, PadsOrCutsToTheWidth) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"ab", 4, "ab  "},     {"abcd", 4, "abcd"},
        {"abcdef", 4, "abcd"}, {"中文", 3, "中"},  // cut, and no space after the cut
        {"中", 3, "中 "},      {"", 2, "  "},
        {"abc", 0, ""},        {"─x", 3, "─x "},  // three bytes, one column
    };
    for (const auto& c : cases)
        EXPECT_EQ(pad_to_width(c.text, c.width), c.want) << c.text << " / " << c.width;
}

TEST(TruncateLineTest, KeepsWholeSpansThenOneCutAndDropsTheRest) {
    const Style bold = Style{}.bold();
    const Line line{{{"ab", bold}, {"中文", {}}, {"", {}}, {"xyz", bold}}};
    struct Case {
        std::size_t width;
        EmptyCut empty_cut;
        Line want;
    };
    const std::vector<Case> cases = {
        {10, EmptyCut::Drop, line},
        {6, EmptyCut::Drop, Line{{{"ab", bold}, {"中文", {}}}}},
        {7, EmptyCut::Drop, Line{{{"ab", bold}, {"中文", {}}, {"", {}}, {"x", bold}}}},
        // The cut of "中文" to one column is empty: dropped, or kept for a card row.
        {3, EmptyCut::Drop, Line{{{"ab", bold}}}},
        {3, EmptyCut::Keep, Line{{{"ab", bold}, {"", {}}}}},
        {5, EmptyCut::Drop, Line{{{"ab", bold}, {"中", {}}}}},
        // Once the width is used up even an empty span is dropped.
        {2, EmptyCut::Keep, Line{{{"ab", bold}}}},
        {0, EmptyCut::Keep, Line{}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncate_line(line, c.width, c.empty_cut), c.want) << c.width;
}

}  // namespace
}  // namespace larkfetch
