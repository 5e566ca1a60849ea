/*
 * Exercises the output of a check run at three levels: the label text for a list of issues, the
 * card with what follows it, and the issue sections on their own. The helpers form a chain:
 * result() makes the outcome for one file, report_of() tallies outcomes into a report, and
 * lines_of() renders that report and paints it to strings. Elapsed time and the interrupted flag
 * are not filled in by the helpers, so a test that needs them sets them on the report before
 * rendering. Rows are mostly compared as exact text, so spacing, glyphs and width limits are all
 * pinned.
 */
#include "ui/check/check_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_texts.hpp"
#include "ui/check/issue_sections.hpp"
#include "utils/format.hpp"

namespace larkfetch {
namespace {

constexpr TerminalCaps kPlain{false, false, ColourLevel::None};
constexpr TerminalCaps kAscii{true, false, ColourLevel::None};

// With opened false the actual size stays unset, which the listing shows as a missing gauge. The
// severity is derived from the issues, so the two cannot disagree.
CheckResult result(std::string path, std::uint64_t size, std::vector<CheckIssue> issues,
                   bool opened = true) {
    CheckResult r;
    r.path = std::move(path);
    r.expected_size = size;
    if (opened)
        r.actual_size = size;
    r.issues = std::move(issues);
    r.severity = issue_severity(r.issues);
    return r;
}

// The total is passed apart from the results, so a report can cover fewer files than the whole
// run, such as 5 results out of 30.
CheckReport report_of(std::vector<CheckResult> results, std::uint64_t total) {
    CheckReport rep;
    for (const CheckResult& r : results) {
        if (r.issues.empty())
            ++rep.summary.ok;
        else
            rep.summary.failed.push_back({r.path, r.issues});
        rep.hashed_bytes += r.hashed_bytes;
    }
    // The move has to follow the loop, which still reads the path and issues of each result.
    rep.results = std::move(results);
    rep.total = total;
    return rep;
}

std::vector<std::string> lines_of(const CheckReport& rep, std::uint16_t width,
                                  const TerminalCaps& caps = kPlain) {
    return test::painted_lines(check_card_lines("item", "~/copy", rep, std::nullopt, caps, width),
                               caps);
}

const CheckIssue kMissing{CheckIssue::Missing{}};
const CheckIssue kLeftover{CheckIssue::LeftoverPartial{"a.part", 10}};
// The expected digest comes first and the computed one second. Labels print them the other way
// round, cut to eight digits each.
const CheckIssue kMd5{CheckIssue::Md5Mismatch{"89abcdef00000000", "0123abcd11111111"}};

TEST(IssueLabelsTest, LabelsPerIssue) {
    // A leftover partial file beside an MD5 mismatch folds into "(.part)" instead of getting its
    // own label. The digests follow the last label after two spaces.
    const std::pair<std::vector<CheckIssue>, std::string> cases[] = {
        {{CheckIssue{CheckIssue::SizeMismatch{100, 90}}}, "size mismatch (90B vs 100B)"},
        {{kMd5, kLeftover}, "MD5 mismatch (.part)  0123abcd ≠ 89abcdef"},
        {{kLeftover, kMissing}, "leftover .part, missing"},
        {{CheckIssue{CheckIssue::Unreadable{"denied"}}, kMd5},
         "unreadable (denied), MD5 mismatch  0123abcd ≠ 89abcdef"},
    };
    for (const auto& [issues, label] : cases)
        EXPECT_EQ(issue_labels(issues, true, "≠"), label);
    EXPECT_EQ(issue_labels({kMd5}, false, "!="), "MD5 mismatch");
}

TEST(CheckReportTest, CleanRunAtWidth40) {
    CheckReport rep =
        report_of({result("a", 1024, {}), result("b", 1024, {}), result("c", 1024, {})}, 3);
    // result() sets no hashed bytes, so the figure is given here: 3072 / 1024 is the 3.00KB in the
    // stats row.
    rep.hashed_bytes = 3072;
    rep.elapsed = std::chrono::milliseconds(1500);
    const auto lines = lines_of(rep, 40);
    // Six card rows, a blank one and three file rows make ten. The assertion ends the test before
    // a shorter vector is indexed.
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "╭─ larkfetch · check · … ─ ✓ verified ─╮");
    EXPECT_EQ(lines[1], "│ █████████████████████████  3/3  100% │");
    EXPECT_EQ(lines[2], "│ ✓ 3 ok         hashed 3.00KB · 1.50s │");
    EXPECT_EQ(lines[3], "│ filter: all                          │");
    EXPECT_EQ(lines[4], "│ dir ~/copy                           │");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "    1.00KB  ████████  ✓ a");
}

TEST(CheckReportTest, TitleFormsByWidth) {
    const CheckReport rep = report_of({result("a", 1, {})}, 1);
    EXPECT_EQ(lines_of(rep, 40)[0].find("larkfetch · check · … "), 7u);  // bytes after "╭─ "
    // Below 40 columns the title loses the item name, and at 35 the word "check" as well.
    for (std::uint16_t w : {36, 39})
        EXPECT_NE(lines_of(rep, w)[0].find("larkfetch · check ─"), std::string::npos) << w;
    EXPECT_EQ(lines_of(rep, 35)[0], "╭─ larkfetch ──────── ✓ verified ─╮");
}

TEST(CheckReportTest, FindingsInTheFolderListing) {
    CheckReport rep = report_of({result("sub/b.bin", 2048, {kMissing}, false),
                                 result("a", 2048, {kLeftover}), result("sub/c", 2048, {kMd5})},
                                10);
    const auto lines = lines_of(rep, 80, kAscii);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 14), " x 3 issues -+");
    // Only the missing file counts as a failure here, while the title adds warnings and failures
    // together: 2 + 1 = 3 issues.
    EXPECT_NE(lines[2].find("+ 0 ok  ! 2 warn  x 1 fail"), std::string::npos) << lines[2];
    const std::vector<std::string> listing(lines.begin() + 5, lines.end());
    // The root file leads although it was passed second. The digest rows are indented by 4 + 6 + 2
    // + 8 + 2 + 2 = 24 columns, which puts them under the file name.
    EXPECT_EQ(listing, (std::vector<std::string>{
                           "",
                           "    2.00KB  ########  ! a  leftover .part",
                           "",
                           "> sub/  (0/2 ok)",
                           "    2.00KB  .         x b.bin  missing",
                           "    2.00KB  ########  ! c  MD5 mismatch",
                           std::string(24, ' ') + "got      0123abcd11111111",
                           std::string(24, ' ') + "expected 89abcdef00000000",
                       }));
}

TEST(CheckReportTest, InterruptedLargeRunShowsTheReminderAndTheSections) {
    std::vector<CheckResult> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(result("f" + std::to_string(i), 1, {}));
    results.push_back(result("gone", 1, {kMissing}, false));
    CheckReport rep = report_of(std::move(results), 30);
    rep.summary.interrupted = true;
    const auto lines = lines_of(rep, 80);
    EXPECT_NE(lines[0].find("■ interrupted"), std::string::npos);
    // Progress counts verified files, not finished ones: 4 / 30 is 13%, where 5 / 30 would give
    // 16%.
    EXPECT_NE(lines[1].find("4/30  13%"), std::string::npos);
    EXPECT_EQ(lines[5], "Run the command again to verify remaining files.");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
              (std::vector<std::string>{"", "┃ ✗ Missing or unreadable (1)", "┃   ✗ gone",
                                        "┃     missing"}));
}

TEST(CheckIssueSectionsTest, CompactTableAndOverflow) {
    std::vector<CheckResult> results;
    for (int i = 0; i < 21; ++i)
        results.push_back(result("m" + std::to_string(i), 1, {kMissing}, false));
    results.push_back(result("s", 100, {CheckIssue{CheckIssue::SizeMismatch{100, 90}}}));
    const auto lines = check_issue_sections(results, kPlain, 60);
    const std::vector<std::string> text = test::painted_lines(lines, kPlain);
    // A heading, 15 rows, the "more" row for the other 21 - 15 = 6, a blank row, then the second
    // heading with its single row.
    ASSERT_EQ(text.size(), 1u + 15 + 1 + 1 + 1 + 1);
    EXPECT_EQ(text[0], "┃ ✗ Missing or unreadable (21)");
    EXPECT_EQ(text[1], "┃   m0   missing");
    EXPECT_EQ(text[16], "┃   +6 more, re-run with -v for all");
    EXPECT_EQ(text[18], "┃ ! Size or partial file issues (1)");
    // The name column is sized per section: "m0" is padded to the three columns of "m10", but "s"
    // gets no padding from the section above.
    EXPECT_EQ(text[19], "┃   s  size mismatch (90B vs 100B)");
    EXPECT_TRUE(check_issue_sections(results, kPlain, 0).empty());
}

}  // namespace
}  // namespace larkfetch
