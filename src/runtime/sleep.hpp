#pragma once
// Sleeps that end at once when the user interrupts the run.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "errors.hpp"
#include "runtime/interrupt.hpp"

namespace larkfetch {

// Fails with interrupted_error() at once when the run is already interrupted (even for a zero
// delay); succeeds at once for a zero or negative delay; otherwise sleeps for `delay` raced
// against the interrupt notification, which wins a tie.
boost::asio::awaitable<Result<void>> interruptible_sleep(std::chrono::steady_clock::duration delay,
                                                         InterruptState state);

// The sleep of back-off waits, bandwidth pauses and host cooldowns: the same as
// interruptible_sleep, kept apart so that those waits read as what they are.
boost::asio::awaitable<Result<void>> backoff_sleep(std::chrono::steady_clock::duration delay,
                                                   InterruptState state);

}  // namespace larkfetch
