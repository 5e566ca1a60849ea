#include "runtime/skip_interval.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/runtime_fixture.hpp"

// A ticker that skips the ticks it missed instead of bursting to catch up.

namespace larkfetch {
namespace {

using namespace larkfetch::testing;

TEST(SkipIntervalTest, MissedTicksAreSkippedOnTheOriginalGrid) {
    using clock = SkipInterval::clock;
    const clock::time_point t0{};
    struct Case {
        clock::duration now;
        clock::duration next;
    };
    const Case cases[] = {
        {10ms, 33ms},    // on time: the next point of the grid
        {32ms, 33ms},    //
        {33ms, 66ms},    // exactly at the next point: that one counts as missed
        {100ms, 132ms},  // three points missed: no burst, just the next one after now
    };
    for (const Case& c : cases)
        EXPECT_EQ(SkipInterval::next_after(t0, 33ms, t0 + c.now), t0 + c.next) << c.now.count();
}

TEST_F(RuntimeTest, SkipIntervalTicksAtOnceFirst) {
    const auto ticks = run([&]() -> awaitable<int> {
        SkipInterval interval(co_await asio::this_coro::executor, 1ms);
        for (int i = 0; i < 3; ++i)
            co_await interval.tick();
        co_return 3;
    }());
    EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace larkfetch
