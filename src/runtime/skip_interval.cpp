/*
 * Keeps a periodic schedule as one stored due time: tick waits until that time, then has
 * next_after choose the following one from the clock.
 */
#include "runtime/skip_interval.hpp"

#include <algorithm>

#include <boost/asio/use_awaitable.hpp>

namespace larkfetch {

// The period is raised to at least one clock unit, because next_after divides by it.
SkipInterval::SkipInterval(const boost::asio::any_io_executor& ex, clock::duration period,
                           clock::duration first_delay)
    : timer_(ex),
      period_(std::max(period, clock::duration(1))),
      next_(clock::now() + first_delay) {}

SkipInterval::clock::time_point SkipInterval::next_after(clock::time_point scheduled,
                                                         clock::duration period,
                                                         clock::time_point now) {
    const clock::time_point following = scheduled + period;
    if (following > now)
        return following;
    // Several points were missed: keep to the original grid and take its next point.
    const clock::duration late = now - scheduled;
    // With a period of 10, a point due at 0 and now at 25, 25 / 10 + 1 gives 3, so the result is
    // 30. At exactly 20 it is also 30: the result is strictly later than now.
    return scheduled + (late / period + 1) * period;
}

boost::asio::awaitable<SkipInterval::clock::time_point> SkipInterval::tick() {
    const clock::time_point scheduled = next_;
    if (clock::now() < scheduled) {
        timer_.expires_at(scheduled);
        co_await timer_.async_wait(boost::asio::use_awaitable);
    }
    // Reached only after the wait succeeds; a cancelled wait throws above and leaves next_ alone.
    next_ = next_after(scheduled, period_, clock::now());
    co_return scheduled;
}

}  // namespace larkfetch
