/*
 * Waits on a steady timer raced against the interrupt notification, so a sleep ends in success or
 * in interrupted_error(); the back-off variant forwards to the same wait.
 */
#include "runtime/sleep.hpp"

#include <boost/asio/steady_timer.hpp>

#include "runtime/race.hpp"

namespace larkfetch {

asio::awaitable<Result<void>> interruptible_sleep(std::chrono::steady_clock::duration delay,
                                                  InterruptState state) {
    if (!state.is_running())
        co_return unexpected(interrupted_error());
    if (delay <= std::chrono::steady_clock::duration::zero())
        co_return Result<void>{};
    const auto ex = co_await asio::this_coro::executor;
    // The expiry is fixed here, so time spent registering below counts toward the delay instead of
    // adding to it.
    asio::steady_timer timer(ex, delay);
    auto reg = state.notify->register_waiter(ex);
    // A Ctrl+C between the first look and the registration would otherwise be missed.
    if (!state.is_running())
        co_return unexpected(interrupted_error());
    // False means the interrupt won; an exception from the timer wait would reach the caller as a
    // throw instead.
    if (!co_await race_interrupt(reg, timer.async_wait(asio::use_awaitable)))
        co_return unexpected(interrupted_error());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> backoff_sleep(std::chrono::steady_clock::duration delay,
                                            InterruptState state) {
    co_return co_await interruptible_sleep(delay, std::move(state));
}

}  // namespace larkfetch
