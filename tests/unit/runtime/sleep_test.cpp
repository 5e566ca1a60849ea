#include "runtime/sleep.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/interrupt.hpp"
#include "support/runtime_fixture.hpp"

// A sleep that Ctrl-C ends early.

namespace larkfetch {
namespace {

using namespace larkfetch::testing;

TEST_F(RuntimeTest, SleepFailsAtOnceWhenAlreadyInterruptedEvenForZeroDelay) {
    InterruptState state = InterruptState::make();
    handle_console_interrupt(state);
    EXPECT_FALSE(run(interruptible_sleep(0s, state)).has_value());
    EXPECT_FALSE(run(interruptible_sleep(30s, state)).has_value());
}

TEST_F(RuntimeTest, SleepEndsNormallyOrEarlyOnInterrupt) {
    InterruptState state = InterruptState::make();
    EXPECT_TRUE(run(interruptible_sleep(0s, state)).has_value());
    EXPECT_TRUE(run(interruptible_sleep(5ms, state)).has_value());

    // A 30 s sleep that ends before the test's 10 s guard ended because of the interrupt.
    auto sleeping = asio::co_spawn(asio::make_strand(rt_->executor()),
                                   interruptible_sleep(30s, state), asio::use_future);
    while (state.waiters() == 0)
        std::this_thread::yield();
    interrupt_from_thread(state);
    ASSERT_EQ(sleeping.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(sleeping.get().has_value());
}

}  // namespace
}  // namespace larkfetch
