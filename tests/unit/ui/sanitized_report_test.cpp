/*
 * Pins down the exact text reported for files whose names were changed, and which stream receives
 * it. One group of tests compares the string from sanitized_names_lines under plain and coloured
 * terminal settings. The other runs report_sanitized_names with both output descriptors captured,
 * so the log lines and the report can be read apart.
 */
#include "ui/sanitized_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture_fd.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {
namespace {

// The first flag picks the ASCII glyphs: with it set, the arrow is `->` and the closing mark `+`.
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
