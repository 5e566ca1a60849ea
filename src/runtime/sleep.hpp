#pragma once
// The sleep that ends at once when the user interrupts the run.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "runtime/interrupt.hpp"

namespace larkfetch {

// Fails with Interrupted at once when the run is already interrupted (even for a zero delay);
// succeeds at once for a zero or negative delay; otherwise sleeps for `delay` raced against
// the interrupt notification, which wins a tie. Retry back-off, bandwidth pauses and host
// cooldowns all wait with it.
boost::asio::awaitable<Interruptible<void>> interruptible_sleep(
    std::chrono::steady_clock::duration delay, InterruptState state);

}  // namespace larkfetch
