/*
 * Checks how the status and headers of a download response are judged against the bytes already
 * staged. A table feeds classify_response and expects either an outcome, such as starting over,
 * appending, already complete or an unusable range, or an error with its exact display text. The
 * table is plain data, so no network or file is involved.
 */
#include "downloader/transfer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkfetch {
namespace {

using O = ResponseOutcome;

TEST(ClassifyResponseTest, JudgesTheAnswerAgainstTheStagingFile) {
    struct Case {
        const char* what;
        std::uint16_t status;
        std::optional<std::string_view> content_range;
        // When the range gives no total, the length supplies it: 4 staged + 6 to come = 10.
        // Without a length, only the 4 staged bytes are counted. A 200 with length 0 is treated as
        // unknown length.
        std::optional<std::uint64_t> content_length;
        // Zero means that no range was requested, which turns a 206 or 416 into an error instead
        // of an outcome.
        std::uint64_t staged;
        // Decides the 416 without Content-Range: the two such cases differ in nothing else, and
        // the staged file counts as complete only with a known digest.
        bool md5_known;
        std::variant<O, std::string> expected;  // outcome, or the error's display text
    };
    const std::vector<Case> cases = {
        {"200 ignores the range", 200, std::nullopt, 10, 4, true, O{O::Full{10}}},
        {"200 of unknown length", 200, std::nullopt, std::nullopt, 0, true,
         O{O::Full{std::nullopt}}},
        {"200 of length 0 promises nothing", 200, std::nullopt, 0, 0, false,
         O{O::Full{std::nullopt}}},
        {"206 continuing the file", 206, "bytes 4-9/10", 6, 4, true, O{O::Append{10}}},
        {"206 of unknown total", 206, "bytes 4-9/*", 6, 4, true, O{O::Append{10}}},
        {"206 of unknown total and length", 206, "bytes 4-9/*", std::nullopt, 4, true,
         O{O::Append{4}}},
        {"206 from elsewhere", 206, "bytes 0-9/10", 10, 4, true, O{O::InvalidRange{}}},
        {"206 without Content-Range", 206, std::nullopt, 6, 4, true, O{O::InvalidRange{}}},
        {"206 with an unsatisfied range", 206, "bytes */10", 6, 4, true, O{O::InvalidRange{}}},
        {"206 to an unranged request", 206, "bytes 0-9/10", 10, 0, true,
         "Network error: HTTP error 206 Partial Content: unexpected partial content for "
         "unranged request"},
        {"416 at the file's end", 416, "bytes */10", std::nullopt, 10, false,
         O{O::CompletePartial{}}},
        {"416 with another length", 416, "bytes */12", std::nullopt, 10, true,
         O{O::InvalidRange{}}},
        {"416 with a satisfied range", 416, "bytes 0-9/10", std::nullopt, 10, true,
         O{O::InvalidRange{}}},
        {"416 without Content-Range, digest known", 416, std::nullopt, std::nullopt, 10, true,
         O{O::CompletePartial{}}},
        {"416 without Content-Range, no digest", 416, std::nullopt, std::nullopt, 10, false,
         O{O::InvalidRange{}}},
        {"416 to an unranged request", 416, "bytes */10", std::nullopt, 0, true,
         "Network error: HTTP error 416 Range Not Satisfiable: unexpected range not "
         "satisfiable for unranged request"},
        {"404", 404, std::nullopt, 10, 0, true,
         "Network error: HTTP error 404 Not Found: item or file not found on archive.org (it "
         "may have been removed, dark, or renamed)"},
        {"204 is no file", 204, std::nullopt, std::nullopt, 0, true,
         "Network error: HTTP error 204 No Content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = classify_response(c.status, c.content_range, c.content_length, c.staged,
                                     c.md5_known, false);
        // The alternative held by expected selects the branch, so a case cannot pass by succeeding
        // where an error text was listed.
        if (const auto* outcome = std::get_if<O>(&c.expected)) {
            ASSERT_TRUE(got) << app_error_message(got.error());
            EXPECT_EQ(*got, *outcome);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(app_error_message(got.error()), std::get<std::string>(c.expected));
        }
    }
}

}  // namespace
}  // namespace larkfetch
