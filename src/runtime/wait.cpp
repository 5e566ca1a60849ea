/*
 * Implements the timed wait as a race between a steady timer and the interrupt, with the running
 * flag read before and after registering.
 */
#include "runtime/wait.hpp"

#include <boost/asio/steady_timer.hpp>

namespace larkfetch {

namespace asio = boost::asio;

asio::awaitable<Interruptible<void>> interruptible_sleep(std::chrono::steady_clock::duration delay,
                                                         InterruptState state) {
    if (!state.is_running())
        co_return unexpected(Interrupted{});
    if (delay <= std::chrono::steady_clock::duration::zero())
        co_return Interruptible<void>{};
    const auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, delay);
    // Locals are destroyed in reverse order, so the registration that rings this channel goes
    // before the channel does.
    WakeAll::Channel ring(ex, 1);
    auto reg = state.register_waiter(ring);
    // A Ctrl+C between the first look and the registration would otherwise be missed.
    if (!state.is_running())
        co_return unexpected(Interrupted{});
    // The timer's awaitable is lazy: if reg has already fired, the race returns false without
    // starting the wait.
    if (!co_await detail::race_interrupt(reg, timer.async_wait(asio::use_awaitable)))
        co_return unexpected(Interrupted{});
    co_return Interruptible<void>{};
}

}  // namespace larkfetch
