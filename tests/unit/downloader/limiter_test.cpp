#include "downloader/limiter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "runtime/interrupt.hpp"
#include "support/runtime_fixture.hpp"

namespace larkfetch {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();
const std::chrono::steady_clock::time_point kStart{1h};

TEST(RateLimiterTest, IdealTransferTimeTruncatesAndSaturates) {
    struct Case {
        std::uint64_t bytes;
        std::uint64_t rate;
        nanoseconds want;
    };
    const std::vector<Case> cases = {
        {1, 3, 333'333'333ns},
        {2, 3, 666'666'666ns},
        {1000, 1000, 1s},
        {1500, 1000, 1500ms},
        {0, 1000, 0ns},
        {1, kMaxBytes, 0ns},
        {kMaxBytes, kMaxBytes, 1s},
        // 2^64 - 1 bytes × 10^9 overflows 64 bits; the quotient still comes out exact.
        {kMaxBytes, 1'000'000'000'000, nanoseconds(18'446'744'073'709'551)},
        // Longer than any duration can hold: the largest one, not a wrapped value.
        {kMaxBytes, 1, nanoseconds::max()},
        {kMaxBytes, 2, nanoseconds::max()},
        // A rate of 0 is no limit.
        {1000, 0, 0ns},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ideal_transfer_time(c.bytes, ByteRate{c.rate}), c.want)
            << c.bytes << " at " << c.rate;
}

// Scripted chunks against one limiter: each step gives the chunk, its arrival after the
// limiter's creation, and what the limiter must answer and hold afterwards.
struct Step {
    std::uint64_t bytes;
    nanoseconds at;
    nanoseconds pause;
    std::uint64_t consumed;
    nanoseconds window_start;
};

void run_script(std::uint64_t rate, const std::vector<Step>& steps, std::uint64_t consumed = 0) {
    RateLimiter limiter = rate_limiter_new(ByteRate{rate}, kStart);
    limiter.consumed = consumed;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        EXPECT_EQ(rate_limit_delay(limiter, s.bytes, kStart + s.at), s.pause) << "step " << i;
        EXPECT_EQ(limiter.consumed, s.consumed) << "step " << i;
        EXPECT_EQ(limiter.window_start, kStart + s.window_start) << "step " << i;
        EXPECT_EQ(limiter.rate, ByteRate{rate});
    }
}

TEST(RateLimiterTest, PausesKeepTheAverageSinceTheWindowStartAtTheRate) {
    run_script(1000, {
                         {500, 50ms, 450ms, 500, 0ms},
                         {500, 500ms, 500ms, 1000, 0ms},
                         // 2.0 s is past 1.0 s + the slack: the window restarts with this chunk.
                         {500, 2s, 500ms, 500, 2s},
                     });
}

TEST(RateLimiterTest, LateChunksWithinTheSlackKeepTheWindow) {
    run_script(1000, {
                         {500, 0ms, 500ms, 500, 0ms},
                         // Due at 0.5 s, here at 0.55 s: no pause, nothing forgiven.
                         {500, 550ms, 450ms, 1000, 0ms},
                         // Exactly the ideal time plus the slack is not yet behind schedule.
                         {1000, 1100ms, 900ms, 2000, 0ms},
                         // One nanosecond more is.
                         {100, 2100ms + 1ns, 100ms, 100, 2100ms + 1ns},
                     });
    run_script(1000, {
                         {1000, 0ms, 1s, 1000, 0ms},
                         {1, 1050ms, 0ns, 1001, 0ms},
                     });
}

TEST(RateLimiterTest, EmptyChunksAndNoRateChangeNothing) {
    // Even long after the window would restart, a 0-byte chunk leaves the limiter alone.
    run_script(1000, {
                         {500, 0ms, 500ms, 500, 0ms},
                         {0, 1h, 0ns, 500, 0ms},
                         {500, 550ms, 450ms, 1000, 0ms},
                     });
    run_script(0, {{500, 10ms, 0ns, 0, 0ms}});
}

TEST(RateLimiterTest, ClockGoingBackwardsCountsAsNoTimePassed) {
    RateLimiter limiter = rate_limiter_new(ByteRate{1000}, kStart);
    EXPECT_EQ(rate_limit_delay(limiter, 500, kStart - 10s), 500ms);
    EXPECT_EQ(limiter.window_start, kStart);
}

TEST(RateLimiterTest, ConsumedSaturatesAtTheLargestCount) {
    run_script(1, {{10, 1ms, nanoseconds::max() - 1ms, kMaxBytes, 0ms}}, kMaxBytes - 5);
    run_script(kMaxBytes, {{kMaxBytes, 0ms, 1s, kMaxBytes, 0ms}, {1, 1s, 0ns, kMaxBytes, 0ms}}, 0);
}

// --- The waiting side -----------------------------------------------------------------------

using testing::kGuard;

class RateLimiterPauseTest : public testing::RuntimeTest {
  protected:
    RateLimiterPauseTest() : RuntimeTest(2) {}
};

TEST_F(RateLimiterPauseTest, SharedLimiterIsFreeWhileATransferSleepsItsPause) {
    InterruptState interrupt = InterruptState::make();
    SharedRateLimiter limiter(ByteRate{1000}, std::chrono::steady_clock::now());
    // A 60 s pause, ended by the interrupt well inside the guard.
    auto sleeping = spawn(pause_for_chunk(limiter, 60'000, interrupt));
    while (interrupt.waiters() == 0)
        std::this_thread::yield();

    // Another transfer accounts its chunk meanwhile: the lock is not held by the sleeper, and
    // the chunk is charged on top of the first one.
    const nanoseconds second = run(limiter.delay_for(1000));
    EXPECT_GT(second, 60s);
    EXPECT_LE(second, 61s);
    EXPECT_EQ(sleeping.wait_for(0s), std::future_status::timeout);

    handle_console_interrupt(interrupt);
    ASSERT_EQ(sleeping.wait_for(kGuard), std::future_status::ready);
    const Result<void> result = sleeping.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(is_interruption(result.error()));
}

TEST_F(RateLimiterPauseTest, NoPauseNeedsNoSleep) {
    InterruptState interrupt = InterruptState::make();
    RateLimiter fast = rate_limiter_new(ByteRate{kMaxBytes}, std::chrono::steady_clock::now());
    EXPECT_TRUE(run(pause_for_chunk(fast, 1, interrupt)).has_value());
    SharedRateLimiter shared(ByteRate{1000}, std::chrono::steady_clock::now());
    EXPECT_TRUE(run(pause_for_chunk(shared, 0, interrupt)).has_value());

    // A private limiter's pause is slept, and ends with the run.
    RateLimiter slow = rate_limiter_new(ByteRate{1}, std::chrono::steady_clock::now());
    handle_console_interrupt(interrupt);
    EXPECT_FALSE(run(pause_for_chunk(slow, 1000, interrupt)).has_value());
}

}  // namespace
}  // namespace larkfetch
