#pragma once
// A periodic timer whose missed ticks are skipped: a late tick fires once and the schedule
// moves on to its next point after now, so a busy task never gets a burst of catch-up ticks.

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace larkfetch {

class SkipInterval {
  public:
    using clock = std::chrono::steady_clock;

    // The first tick comes after `first_delay` (at once by default), then one every `period`.
    SkipInterval(const boost::asio::any_io_executor& ex, clock::duration period,
                 clock::duration first_delay = clock::duration::zero());

    // Waits for the next tick and returns the instant it was scheduled for. A cancelled wait
    // leaves the schedule as it was, so the tick is not lost.
    boost::asio::awaitable<clock::time_point> tick();

    // The instant the next tick is due, skipping the points that `now` has passed.
    static clock::time_point next_after(clock::time_point scheduled, clock::duration period,
                                        clock::time_point now);

  private:
    boost::asio::steady_timer timer_;
    clock::duration period_;
    clock::time_point next_;
};

}  // namespace larkfetch
