/*
 * Checks the issue sections printed for failed transfers, MD5 mismatches and skipped private
 * files. The helpers build issue entries and put them in an otherwise default UiState;
 * render_issue_sections turns that state into lines, and texts reduces them to plain strings for
 * comparison. The tests cover the switch from expanded entries to a compact table, the limit on
 * long sections, and the handling of control characters in outside text.
 */
#include "ui/render/issues.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_texts.hpp"
#include "utils/format.hpp"

namespace larkfetch {
namespace {

const TerminalCaps kUnicode{false, false, ColourLevel::None};

using test::texts;

IssueEntry failure(std::string name, std::string message = "HTTP error 404 Not Found: x") {
    return IssueEntry::TransferError{std::move(name), std::move(message)};
}
// The first digest is the one printed as "got", the second the one printed as "expected"; swapping
// them would reverse the report.
IssueEntry mismatch(std::string name) {
    return IssueEntry::Md5Mismatch{std::move(name), "0123456789abcdef0123456789abcdef",
                                   "fedcba9876543210fedcba9876543210"};
}

UiState with(std::vector<IssueEntry> issues) {
    UiState s;
    s.issues = std::move(issues);
    return s;
}

TEST(RenderIssueSections, FewEntriesAreExpanded) {
    EXPECT_EQ(texts(render_issue_sections(with({failure("b.bin")}), kUnicode, 80)),
              (std::vector<std::string>{"┃ ✗ Transfer failures (1)", "┃   ✗ b.bin",
                                        "┃     HTTP error 404 Not Found: x"}));
    // Below 48 columns the indent shrinks from three spaces to one, for the name and for the
    // message under it.
    EXPECT_EQ(texts(render_issue_sections(with({failure("b.bin")}), kUnicode, 47)),
              (std::vector<std::string>{"┃ ✗ Transfer failures (1)", "┃ ✗ b.bin",
                                        "┃   HTTP error 404 Not Found: x"}));
    // Three entries spread over three sections are still expanded, and an empty line separates the
    // sections. No private names are stored in this state, so that section gives a count instead
    // of a list.
    EXPECT_EQ(texts(render_issue_sections(
                  with({failure("b.bin"), mismatch("c.iso"), IssueEntry::PrivateSkipped{1}}),
                  kUnicode, 80)),
              (std::vector<std::string>{
                  "┃ ✗ Transfer failures (1)", "┃   ✗ b.bin", "┃     HTTP error 404 Not Found: x",
                  "", "┃ ! MD5 mismatches (1) · archive.org metadata can be stale, .part kept",
                  "┃   ! c.iso", "┃     got      0123456789abcdef0123456789abcdef",
                  "┃     expected fedcba9876543210fedcba9876543210", "",
                  "┃ ↷ Skipped private (1) · supply -b/--cookies to download",
                  "┃   1 private file skipped (supply -b/--cookies to download)"}));
}

TEST(RenderIssueSections, ManyEntriesMakeACompactTable) {
    const UiState s = with({failure("a.bin", "short"), failure("long-name.bin", "Connection reset"),
                            mismatch("c.iso"), mismatch("d.iso")});
    const auto lines = texts(render_issue_sections(s, kUnicode, 68));
    // Names are padded to the longest one: "long-name.bin" has 13 columns, so both messages start
    // two columns after that.
    EXPECT_EQ(lines[1], "┃   a.bin          short");
    EXPECT_EQ(lines[2], "┃   long-name.bin  Connection reset");
    EXPECT_EQ(lines[4].find("┃ ! MD5 mismatches (2)"), 0u);
    EXPECT_EQ(lines[6], "┃   c.iso  01234567 ≠ fedcba98  (.part)");
    EXPECT_EQ(texts(render_issue_sections(s, kUnicode, 67))[6], "┃   c.iso  01234567 ≠ fedcba98");
}

TEST(RenderIssueSections, LongSectionsEndWithAnOverflowLine) {
    // Twenty entries give a header and 20 rows. One more entry cuts the list to 15 rows and a
    // closing line for the remaining 6, so 17 lines in all.
    for (std::size_t count : {20u, 21u}) {
        std::vector<IssueEntry> issues;
        for (std::size_t i = 0; i < count; ++i)
            issues.push_back(failure("f" + std::to_string(i), "gone"));
        const auto lines = texts(render_issue_sections(with(issues), kUnicode, 80));
        if (count == 20) {
            EXPECT_EQ(lines.size(), 21u);
        } else {
            ASSERT_EQ(lines.size(), 17u);
            EXPECT_EQ(lines[16], "┃   +6 more, re-run with -v for the full list");
        }
    }
}

TEST(RenderIssueSections, NamesAreGatedAndEveryLineFitsTheWidth) {
    // The message literal is split because 3 and 1 are hex digits and would otherwise be read as
    // part of the \x9b escape.
    UiState s = with({failure("evil\x1b[2Jname.bin",
                              "bad\x9b"
                              "31m"),
                      IssueEntry::PrivateSkipped{2}});
    // U+202E reverses the display order of the text after it, which can disguise a file name, so
    // it must be replaced just like the control characters.
    s.private_skipped_names = {"p1.bin", "p\u202e2.bin"};
    const auto lines = texts(render_issue_sections(s, kUnicode, 30));
    for (const std::string& line : lines) {
        EXPECT_LE(display_width(line), 30u) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
    }
    EXPECT_EQ(lines[1], "┃ ✗ evil�[2Jname.bin");  // one-space indent below 48 columns
    EXPECT_EQ(lines.back(), "┃ p�2.bin");
    // A state without issues gives no lines at all, not even a header.
    EXPECT_TRUE(render_issue_sections(UiState{}, kUnicode, 80).empty());
}

}  // namespace
}  // namespace larkfetch
