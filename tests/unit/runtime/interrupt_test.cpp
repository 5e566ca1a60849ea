#include "runtime/interrupt.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "runtime/wake_all.hpp"

namespace larkfetch {
namespace {

using namespace std::chrono_literals;

TEST(InterruptTest, FirstInterruptClearsRunningWakesWaitersAndAsksForTheNotice) {
    boost::asio::io_context io;
    InterruptState state = InterruptState::make();
    auto early = state.notify->register_waiter(io.get_executor());

    EXPECT_TRUE(handle_console_interrupt(state));
    EXPECT_FALSE(state.is_running());
    EXPECT_TRUE(early.fired());

    // Later interrupts wake whoever waits now, but print nothing.
    auto second = state.notify->register_waiter(io.get_executor());
    EXPECT_FALSE(handle_console_interrupt(state));
    EXPECT_TRUE(second.fired());
    EXPECT_FALSE(handle_console_interrupt(state));

    // A wait that starts after the interrupt is not woken by it; the flag tells it instead.
    auto late = state.notify->register_waiter(io.get_executor());
    EXPECT_FALSE(late.fired());
    EXPECT_FALSE(state.is_running());
}

TEST(InterruptTest, SuppressorSilencesTheNoticeButNotTheInterrupt) {
    boost::asio::io_context io;
    InterruptState state = InterruptState::make();
    auto reg = state.notify->register_waiter(io.get_executor());
    {
        NoticeSuppressor dashboard(state);
        EXPECT_FALSE(handle_console_interrupt(state));
    }
    EXPECT_FALSE(state.is_running());
    EXPECT_TRUE(reg.fired());
    // The first interrupt went by while suppressed; the notice is not owed afterwards.
    EXPECT_FALSE(handle_console_interrupt(state));
}

TEST(InterruptTest, SuppressorCountFollowsTheGuards) {
    InterruptState state = InterruptState::make();
    EXPECT_EQ(state.notice_suppressors->load(), 0u);
    try {
        NoticeSuppressor a(state);
        EXPECT_EQ(state.notice_suppressors->load(), 1u);
        NoticeSuppressor b(state);
        NoticeSuppressor moved(std::move(b));
        EXPECT_EQ(state.notice_suppressors->load(), 2u);
        throw std::runtime_error("leave the scope early");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(state.notice_suppressors->load(), 0u);
}

TEST(InterruptTest, NoticeTextAndInterruptedError) {
    EXPECT_EQ(interrupt_notice("x"), "\nx Received Ctrl+C, finishing current operation...\n");
    const AppError e = interrupted_error();
    EXPECT_TRUE(e.is<AppError::FileSystem>());
    EXPECT_EQ(app_error_message(e), "File operation failed: Download interrupted by user");
}

// Reads what arrives on `fd` until `want` bytes came or the guard ran out.
std::string read_some(int fd, std::size_t want) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// The whole road of a real SIGINT: handler, self-pipe, "ctrl-c" thread, flag, wake-up, notice.
TEST(InterruptTest, RealSigintEndsAsAnOrderlyInterruption) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("NO_COLOR", "1", 1);
    InterruptState state = interrupt_state();
    ASSERT_TRUE(state.is_running());
    boost::asio::io_context io;
    auto reg = state.notify->register_waiter(io.get_executor());

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int saved_stdout = ::dup(1);
    ::dup2(pipe_fds[1], 1);

    ::kill(::getpid(), SIGINT);
    const std::string expected = interrupt_notice("✗");
    const std::string written = read_some(pipe_fds[0], expected.size());

    ::dup2(saved_stdout, 1);
    ::close(saved_stdout);
    ::close(pipe_fds[1]);

    EXPECT_FALSE(state.is_running());
    EXPECT_TRUE(reg.fired());
    EXPECT_TRUE(written == expected || written == interrupt_notice("x")) << written;
    // Same handles on every call.
    EXPECT_EQ(interrupt_state().running.get(), state.running.get());
    ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace larkfetch
