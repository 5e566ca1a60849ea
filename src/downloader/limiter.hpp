#pragma once
// The bandwidth limit: after every chunk a transfer writes, the limiter says how long to pause
// so that the bytes accounted since its window began arrive no faster than the rate.
//
// The arithmetic (RateLimiter and its functions) never sleeps and never reads the clock: the
// caller passes the instant. pause_for_chunk does the rest: the instant, the shared lock and
// the interruptible sleep.

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "errors.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/interrupt.hpp"
#include "utils/byte_rate.hpp"

namespace larkfetch {

// How far a transfer may fall behind its schedule before the accounting starts afresh.
inline constexpr std::chrono::milliseconds kRateLimitSlack{100};

// Durations here saturate at the largest std::chrono::nanoseconds (about 292 years) instead of
// overflowing: a byte count from the server can be anything.
struct RateLimiter {
    ByteRate rate{0};            // the limit; 0 is none
    std::uint64_t consumed = 0;  // bytes accounted since window_start; saturates
    std::chrono::steady_clock::time_point window_start;
};

RateLimiter rate_limiter_new(ByteRate rate, std::chrono::steady_clock::time_point now);

// The time `bytes` take at the rate, truncated to whole nanoseconds (never rounded up); zero
// for a rate of 0, which means no limit.
std::chrono::nanoseconds ideal_transfer_time(std::uint64_t bytes, ByteRate rate);

// Accounts a chunk of `n` bytes received at `now` and returns the pause to make before the
// next chunk (zero for none). A chunk of 0 bytes changes nothing. When the transfer has
// fallen more than the slack behind its schedule (a stall, a slow link), the window restarts
// at `now` with this chunk: bytes the gap did not bring are never made up later at a higher
// rate.
std::chrono::nanoseconds rate_limit_delay(RateLimiter& limiter, std::uint64_t n,
                                          std::chrono::steady_clock::time_point now);

// One limiter for the whole run, so that the limit caps the sum of all transfers. Its lock is
// held only while a pause is computed, never while a transfer sleeps it.
class SharedRateLimiter {
  public:
    SharedRateLimiter(ByteRate rate, std::chrono::steady_clock::time_point now)
        : limiter_(rate_limiter_new(rate, now)) {}
    SharedRateLimiter(const SharedRateLimiter&) = delete;
    SharedRateLimiter& operator=(const SharedRateLimiter&) = delete;

    // Takes the lock (a short wait, not raced against the interrupt), reads the clock, accounts
    // the chunk and gives the lock back.
    boost::asio::awaitable<std::chrono::nanoseconds> delay_for(std::uint64_t n);

  private:
    AsyncLock lock_;
    RateLimiter limiter_;
};

// The pause after a chunk of `n` bytes: computed by the limiter, then slept unless it is zero.
// Fails with interrupted_error() when the user interrupts the sleep.
boost::asio::awaitable<Result<void>> pause_for_chunk(SharedRateLimiter& limiter, std::uint64_t n,
                                                     InterruptState interrupt);
// The same with a limiter private to one transfer attempt: no lock.
boost::asio::awaitable<Result<void>> pause_for_chunk(RateLimiter& limiter, std::uint64_t n,
                                                     InterruptState interrupt);

}  // namespace larkfetch
