/*
 * Checks with tables of cases how a worker count is chosen. The setting's text becomes an optional
 * count or an error, the command-line options become the number of workers the run can keep busy,
 * and both are weighed with the processor count. The three functions are called separately here,
 * so a change to one shows up in its own test.
 */
#include "app/entry.hpp"

#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/run.hpp"

// The number of worker threads: the setting, or what the processors and the run call for.

namespace larkfetch {
namespace {

// An unset variable is a success that holds no count, while a rejected text is a failure. An empty
// error in the table marks the cases that must succeed.
TEST(WorkerSettingTest, AWholeNumberAboveZeroOrTheReportText) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::size_t> workers;
        std::string error;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, ""},
        {"1", 1, ""},
        {"12", 12, ""},
        {"0", std::nullopt, "LARKFETCH_WORKER_THREADS must be greater than 0"},
        {"", std::nullopt,
         "LARKFETCH_WORKER_THREADS must be a positive integer: cannot parse integer from empty "
         "string (\"\")"},
        {"-3", std::nullopt,
         "LARKFETCH_WORKER_THREADS must be a positive integer: invalid digit found in string "
         "(\"-3\")"},
        {"4 ", std::nullopt,
         "LARKFETCH_WORKER_THREADS must be a positive integer: invalid digit found in string "
         "(\"4 \")"},
        {"99999999999999999999999", std::nullopt,
         "LARKFETCH_WORKER_THREADS must be a positive integer: number too large "
         "(\"99999999999999999999999\")"},
        {"\xff", std::nullopt, "LARKFETCH_WORKER_THREADS must be valid Unicode text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(unset)"));
        const auto setting = worker_setting(c.text);
        if (c.error.empty()) {
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // asked of a successful result.
            ASSERT_TRUE(setting.has_value()) << setting.error();
            EXPECT_EQ(*setting, c.workers);
        } else {
            ASSERT_FALSE(setting.has_value());
            EXPECT_EQ(setting.error(), c.error);
        }
    }
}

TEST(WorkerCountTest, TheSettingElseHalfTheProcessorsUpToWhatTheRunKeepsBusy) {
    struct Case {
        std::optional<std::size_t> setting;
        std::size_t processors;
        std::size_t busy;
        std::size_t workers;
    };
    // Without a setting, the count is half the processors rounded down, at least 1 and at most the
    // busy number. 5 processors give 2; 15 give 7, cut to 4 or to 1 by the busy number; 0
    // processors still give 1.
    const Case cases[] = {
        // The setting overrides everything, more than the processors or the run's need too.
        {9, 2, 1, 9},
        {1, 15, 4, 1},
        {std::nullopt, 1, 4, 1},
        {std::nullopt, 2, 4, 1},
        {std::nullopt, 4, 4, 2},
        {std::nullopt, 5, 4, 2},
        {std::nullopt, 8, 4, 4},
        {std::nullopt, 15, 4, 4},
        {std::nullopt, 256, 4, 4},
        {std::nullopt, 15, 1, 1},
        {std::nullopt, 0, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.setting.value_or(0) << " " << c.processors << " " << c.busy);
        EXPECT_EQ(worker_count(c.setting, c.processors, c.busy), c.workers);
    }
}

TEST(WorkerCountTest, ADownloadKeepsOneWorkerPerFileAtATimeBusyAListingOrACheckOne) {
    // A default Cli counts as a download.
    Cli download;
    Cli listing;
    listing.list = true;
    Cli check;
    check.check = true;
    EXPECT_EQ(workers_to_keep_busy(download), 4u);
    EXPECT_EQ(workers_to_keep_busy(listing), 1u);
    EXPECT_EQ(workers_to_keep_busy(check), 1u);
}

}  // namespace
}  // namespace larkfetch
