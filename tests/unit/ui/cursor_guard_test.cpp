/*
 * Checks a guard that hides the terminal cursor when it is made and shows it again when it is
 * released or destroyed. The tests look at the bytes sent to standard output and at a shared count
 * of hidden cursors, which has to be back at 0 after each scenario.
 */
#include "ui/cursor_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "platform/cursor_restore.hpp"
#include "support/capture_fd.hpp"

namespace larkfetch {
namespace {

TEST(TerminalGuardTest, HidesTheCursorOnceAndShowsItOnceOnTheWayOut) {
    std::optional<long> count_while_hidden;
    const std::string out = testing::capture_fd(1, [&] {
        TerminalGuard guard = TerminalGuard::hide_cursor();
        EXPECT_TRUE(guard.cursor_hidden());
        // The count has to be read here, while the guard is live, because it is back at 0 once the
        // capture ends.
        count_while_hidden = cursor_hidden_count();
        // Moving the guard moves the duty: only the new owner shows the cursor.
        TerminalGuard moved(std::move(guard));
        EXPECT_FALSE(guard.cursor_hidden());
        moved.release();
        // A second release writes nothing, and neither do the two destructors that follow.
        moved.release();
    });
    EXPECT_EQ(count_while_hidden, 1);
    EXPECT_EQ(cursor_hidden_count(), 0);
    EXPECT_EQ(out, "\x1b[?25l\x1b[?25h");

    // Unwinding releases it too.
    const std::string unwound = testing::capture_fd(1, [] {
        try {
            TerminalGuard guard = TerminalGuard::hide_cursor();
            // The exception is caught inside the lambda, so the guard is unwound while the output
            // is still being captured.
            throw std::runtime_error("internal failure");
        } catch (const std::runtime_error&) {
        }
    });
    EXPECT_EQ(unwound, "\x1b[?25l\x1b[?25h");
    EXPECT_EQ(cursor_hidden_count(), 0);
}

TEST(TerminalGuardTest, AGuardThatCouldNotHideTheCursorOwesNothing) {
    const int saved = ::dup(STDOUT_FILENO);
    const int read_only = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(read_only, 0);
    ::dup2(read_only, STDOUT_FILENO);  // every write to standard output now fails
    {
        // The inner scope destroys the guard while writes still fail, so its destructor is covered
        // by the check of the count at the end.
        TerminalGuard guard = TerminalGuard::hide_cursor();
        EXPECT_FALSE(guard.cursor_hidden());
        EXPECT_EQ(cursor_hidden_count(), 0);
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(read_only);
    EXPECT_EQ(cursor_hidden_count(), 0);
}

}  // namespace
}  // namespace larkfetch
