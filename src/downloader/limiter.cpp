/*
 * Turns a running byte count into pauses by comparing the time those bytes should have taken with
 * the time that has passed. Both pause_for_chunk overloads end in rate_limit_delay, which updates
 * the window and the count in the limiter it is given, and pass the result to one sleep helper.
 * The shared overload goes through delay_for, whose lock keeps those updates from interleaving.
 */
#include "downloader/limiter.hpp"

#include <limits>

#include "runtime/wait.hpp"

namespace larkfetch {

namespace {

using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;
__extension__ typedef unsigned __int128 U128;

nanoseconds saturating_add(nanoseconds a, nanoseconds b) {
    // Both are never negative here.
    return a > nanoseconds::max() - b ? nanoseconds::max() : a + b;
}

nanoseconds time_between(TimePoint earlier, TimePoint later) {
    return later > earlier ? later - earlier : nanoseconds::zero();
}

// A zero delay succeeds without looking at `interrupt`, so an interrupt is reported from here only
// when there is something to sleep.
boost::asio::awaitable<Result<void>> sleep_unless_zero(nanoseconds delay,
                                                       InterruptState interrupt) {
    if (delay == nanoseconds::zero())
        co_return Result<void>{};
    Interruptible<void> slept = co_await interruptible_sleep(delay, std::move(interrupt));
    if (!slept)
        co_return unexpected(from_interrupted(slept.error()));
    co_return Result<void>{};
}

}  // namespace

RateLimiter rate_limiter_new(ByteRate rate, TimePoint now) {
    return RateLimiter{rate, 0, now};
}

nanoseconds ideal_transfer_time(std::uint64_t bytes, ByteRate rate) {
    const std::uint64_t bytes_per_second = rate.bytes_per_second();
    if (bytes_per_second == 0)
        return nanoseconds::zero();
    // bytes × 10^9 needs up to 94 bits.
    const U128 ns = static_cast<U128>(bytes) * 1'000'000'000u / bytes_per_second;
    constexpr auto kMax = static_cast<U128>(nanoseconds::max().count());
    // Clamped before the cast, which would otherwise drop the high bits and turn a huge time into
    // a short one.
    return ns > kMax ? nanoseconds::max() : nanoseconds(static_cast<nanoseconds::rep>(ns));
}

nanoseconds rate_limit_delay(RateLimiter& limiter, std::uint64_t n, TimePoint now) {
    if (n == 0 || limiter.rate == ByteRate{0})
        return nanoseconds::zero();
    nanoseconds elapsed = time_between(limiter.window_start, now);
    const nanoseconds schedule = ideal_transfer_time(limiter.consumed, limiter.rate);
    // The sum saturates because the schedule may already be the largest duration. At 1000 bytes/s
    // with 500 consumed, the window restarts once more than 600 ms have passed.
    if (elapsed > saturating_add(schedule, kRateLimitSlack)) {
        limiter.window_start = now;
        limiter.consumed = 0;
        elapsed = nanoseconds::zero();
    }
    constexpr auto kMaxBytes = std::numeric_limits<std::uint64_t>::max();
    limiter.consumed = limiter.consumed > kMaxBytes - n ? kMaxBytes : limiter.consumed + n;
    // Due time comes from the whole window, not this chunk, so an overlong sleep shortens the next
    // pause. At 1000 bytes/s, 500 bytes arriving 100 ms into a fresh window are due at 500 ms and
    // pause for 400 ms.
    const nanoseconds due = ideal_transfer_time(limiter.consumed, limiter.rate);
    return due > elapsed ? due - elapsed : nanoseconds::zero();
}

boost::asio::awaitable<nanoseconds> SharedRateLimiter::delay_for(std::uint64_t n) {
    const auto guard = co_await lock_.lock();
    // The clock is read under the lock, so time spent waiting for the lock counts as elapsed.
    co_return rate_limit_delay(limiter_, n, std::chrono::steady_clock::now());
}

boost::asio::awaitable<Result<void>> pause_for_chunk(SharedRateLimiter& limiter, std::uint64_t n,
                                                     InterruptState interrupt) {
    // The lock is gone once delay_for returns: other transfers account their chunks while this
    // one sleeps.
    const nanoseconds delay = co_await limiter.delay_for(n);
    co_return co_await sleep_unless_zero(delay, std::move(interrupt));
}

boost::asio::awaitable<Result<void>> pause_for_chunk(RateLimiter& limiter, std::uint64_t n,
                                                     InterruptState interrupt) {
    const nanoseconds delay = rate_limit_delay(limiter, n, std::chrono::steady_clock::now());
    co_return co_await sleep_unless_zero(delay, std::move(interrupt));
}

}  // namespace larkfetch
