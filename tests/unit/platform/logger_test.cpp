/*
 * Verbose lines are written to standard error while capture_fd collects descriptor 2, and the
 * captured text is compared with the exact output expected. The tests cover the shape of a line,
 * the gate function that may rewrite it, the disabled logger, and many threads writing through
 * copies of one logger. Logging happens inside the capture callback, and the checks run after it
 * has returned.
 */
#include "platform/logger.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_fd.hpp"

namespace larkfetch {
namespace {

TEST(LoggerTest, LineFormsAndLineBreaks) {
    // Each carriage return and line feed becomes one space, so "a\r\nb" comes out with two. An
    // empty context leaves out the brackets, but a context of blanks keeps them.
    VerboseLogger on{LogSink::Stderr, nullptr};
    auto out = testing::capture_fd(2, [&] {
        log_verbose(on, "http", "a\r\nb {}", 7);
        log_verbose(logger_with_context(on, "x\ny"), "download", "m");
        log_verbose(logger_with_context(on, ""), "download", "m");
        log_verbose(logger_with_context(on, "  "), "download", "m");
        // A new context replaces the old one.
        log_verbose(logger_with_context(logger_with_context(on, "old"), "new"), "verify", "m");
    });
    EXPECT_EQ(out,
              "[verbose] http: a  b 7\n"
              "[verbose] download: [x y] m\n"
              "[verbose] download: m\n"
              "[verbose] download: [  ] m\n"
              "[verbose] verify: [new] m\n");
}

TEST(LoggerTest, TheGateSeesEachWholeLineAndCopiesKeepIt) {
    // The gate wraps the line in angle brackets. The closing one lands before the newline, so the
    // terminator is not part of what the gate receives.
    VerboseLogger on{LogSink::Stderr, nullptr,
                     [](std::string_view line) { return "<" + std::string(line) + ">"; }};
    auto out = testing::capture_fd(2, [&] {
        log_verbose(on, "http", "a\nb");
        log_verbose(logger_with_context(on, "ctx"), "download", "m");
    });
    EXPECT_EQ(out,
              "<[verbose] http: a b>\n"
              "<[verbose] download: [ctx] m>\n");
}

TEST(LoggerTest, DisabledWritesAndEvaluatesNothing) {
    VerboseLogger off;
    int evaluated = 0;
    // As a plain function argument, costly() would run before the call. The counter stays at 0
    // only because the macro tests the logger before evaluating its arguments.
    auto costly = [&] {
        ++evaluated;
        return std::string("x");
    };
    auto out = testing::capture_fd(2, [&] {
        log_verbose(off, "http", "{}", 1);
        LARKFETCH_LOG_VERBOSE(off, "http", "{}", costly());
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(evaluated, 0);
}

TEST(LoggerTest, LinesFromManyThreadsNeverMix) {
    VerboseLogger on{LogSink::Stderr, nullptr};
    auto out = testing::capture_fd(2, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                auto lg = logger_with_context(on, fmt::format("task {}", t));
                for (int i = 0; i < 2000; ++i)
                    log_verbose(lg, "download", "line {} of task {}", i, t);
            });
        // Joining inside the callback makes every write happen before the capture ends.
        for (auto& th : threads)
            th.join();
    });
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    // The back-reference ties the task number in the context to the one in the message, so a line
    // spliced from two tasks fails.
    const std::regex shape(R"(\[verbose\] download: \[task (\d)\] line \d+ of task \1)");
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_EQ(count, 8 * 2000);
}

}  // namespace
}  // namespace larkfetch
