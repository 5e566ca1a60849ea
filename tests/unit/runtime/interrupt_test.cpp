#include "runtime/interrupt.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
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
    WakeAll::Channel ring(io.get_executor(), 1);
    InterruptState state = InterruptState::make();
    auto early = state.register_waiter(ring);

    EXPECT_TRUE(handle_console_interrupt(state));
    EXPECT_FALSE(state.is_running());
    EXPECT_TRUE(early.fired());

    // Later interrupts wake whoever waits now, but print nothing.
    auto second = state.register_waiter(ring);
    EXPECT_FALSE(handle_console_interrupt(state));
    EXPECT_TRUE(second.fired());
    EXPECT_FALSE(handle_console_interrupt(state));

    // A wait that starts after the interrupt is not woken by it; the flag tells it instead.
    auto late = state.register_waiter(ring);
    EXPECT_FALSE(late.fired());
    EXPECT_FALSE(state.is_running());
}

TEST(InterruptTest, SuppressorSilencesTheNoticeButNotTheInterrupt) {
    boost::asio::io_context io;
    WakeAll::Channel ring(io.get_executor(), 1);
    InterruptState state = InterruptState::make();
    auto reg = state.register_waiter(ring);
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
    EXPECT_EQ(state.notice_suppressors(), 0u);
    try {
        NoticeSuppressor a(state);
        EXPECT_EQ(state.notice_suppressors(), 1u);
        NoticeSuppressor b(state);
        NoticeSuppressor moved(std::move(b));
        EXPECT_EQ(state.notice_suppressors(), 2u);
        throw std::runtime_error("leave the scope early");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(state.notice_suppressors(), 0u);
}

// Reads what arrives on `fd` until `want` bytes came or `limit` ran out.
std::string read_some(int fd, std::size_t want, std::chrono::milliseconds limit = 10s) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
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

// The whole road of a real SIGINT: handler, self-pipe, "ctrl-c" thread, flag, wake-up, and
// the notice printer installed with the handler, which runs once.
TEST(InterruptTest, RealSigintEndsAsAnOrderlyInterruption) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int notice_fd = pipe_fds[1];
    InterruptState state = interrupt_state([notice_fd] { (void)::write(notice_fd, "!", 1); });
    ASSERT_TRUE(state.is_running());
    boost::asio::io_context io;
    WakeAll::Channel ring(io.get_executor(), 1);
    auto reg = state.register_waiter(ring);

    ::kill(::getpid(), SIGINT);
    EXPECT_EQ(read_some(pipe_fds[0], 1), "!");
    // The second interrupt wakes waiters again but prints nothing.
    auto again = state.register_waiter(ring);
    ::kill(::getpid(), SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!again.fired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(read_some(pipe_fds[0], SIZE_MAX, 50ms), "");

    EXPECT_FALSE(state.is_running());
    EXPECT_TRUE(reg.fired());
    // Same state on every call; the later printer is not used.
    EXPECT_EQ(interrupt_state(nullptr), state);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace larkfetch
