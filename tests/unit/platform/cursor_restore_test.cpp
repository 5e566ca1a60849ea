#include "platform/cursor_restore.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace larkfetch {
namespace {

// The death-test child re-runs this binary, so every case starts from a process in which no
// hook is installed yet.
class CursorRestoreTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// In the child: no core files, and standard output joined to standard error, which is what
// the death test can see.
void prepare_child() {
    const struct rlimit no_core { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

void die_with_cursor_hidden(int sig, bool hidden) {
    prepare_child();
    install_cursor_panic_hook();
    if (hidden)
        note_cursor_hidden();
    ::raise(sig);
    std::_Exit(0);  // not reached: the signal keeps its deadly default action
}

TEST_F(CursorRestoreTest, FatalSignalsShowTheCursorAndStillEndTheProcess) {
    std::vector<int> signals{SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // AddressSanitizer and ThreadSanitizer keep SIGSEGV for their own reports; the hook leaves
    // a signal that already has a handler alone.
    signals.push_back(SIGSEGV);
#endif
    for (int sig : signals) {
        EXPECT_EXIT(die_with_cursor_hidden(sig, true), ::testing::KilledBySignal(sig),
                    "^\x1b\\[\\?25h$")
            << strsignal(sig);
    }
    // No display has hidden the cursor: nothing is written.
    EXPECT_EXIT(die_with_cursor_hidden(SIGTERM, false), ::testing::KilledBySignal(SIGTERM), "^$");
}

TEST_F(CursorRestoreTest, TheCursorLeavesTheFrameForTheLineBelowIt) {
    // 20 rows take more than one write of line feeds.
    for (std::uint16_t rows : {1, 8, 20}) {
        const std::string want = "^\x1b\\[\\?25h\r" + std::string(rows, '\n') + "$";
        EXPECT_EXIT(
            {
                prepare_child();
                install_cursor_panic_hook();
                note_cursor_hidden();
                note_rows_below_frame_top(rows);
                ::raise(SIGTERM);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGTERM), want)
            << rows;
    }
    // A display whose rows are cleared again leaves the cursor where it is.
    EXPECT_EXIT(
        {
            prepare_child();
            install_cursor_panic_hook();
            note_cursor_hidden();
            note_rows_below_frame_top(8);
            note_rows_below_frame_top(0);
            ::raise(SIGHUP);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGHUP), "^\x1b\\[\\?25h$");
}

TEST_F(CursorRestoreTest, ASignalIgnoredBeforehandStaysIgnored) {
    EXPECT_EXIT(
        {
            prepare_child();
            ::signal(SIGHUP, SIG_IGN);  // as under nohup
            install_cursor_panic_hook();
            note_cursor_hidden();
            ::raise(SIGHUP);
            std::fputs("still running", stderr);
            std::_Exit(7);
        },
        ::testing::ExitedWithCode(7), "^still running$");
}

TEST_F(CursorRestoreTest, TerminateShowsTheCursorOnceBeforeTheFailureReport) {
    EXPECT_EXIT(
        {
            prepare_child();
            install_cursor_panic_hook();
            note_cursor_hidden();
            std::terminate();
        },
        ::testing::KilledBySignal(SIGABRT), "^\x1b\\[\\?25hterminate called[^\x1b]*$");
}

TEST_F(CursorRestoreTest, ExitShowsTheCursorWhileItIsHidden) {
    EXPECT_EXIT(
        {
            prepare_child();
            install_cursor_panic_hook();
            note_cursor_hidden();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "^\x1b\\[\\?25h$");
    EXPECT_EXIT(
        {
            prepare_child();
            install_cursor_panic_hook();
            note_cursor_hidden();
            note_cursor_shown();
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "^$");
}

}  // namespace
}  // namespace larkfetch
