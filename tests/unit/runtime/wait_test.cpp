#include "runtime/wait.hpp"

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/interrupt.hpp"
#include "support/runtime_fixture.hpp"

// Waits that Ctrl-C ends: an operation raced against it (the interrupt wins ties and cancels
// the loser), and the sleep that it ends early.

namespace larkfetch {
namespace {

using namespace larkfetch::testing;

// The register-check-await protocol under a real race: the interrupt lands at an arbitrary
// moment relative to the waiter's steps, and the wait must end every time.
TEST_F(RuntimeTest, InterruptNeverSlipsBetweenCheckAndAwait) {
    for (int round = 0; round < 200; ++round) {
        InterruptState state = InterruptState::make();
        auto waiting = asio::co_spawn(asio::make_strand(rt_->executor()),
                                      until_interrupted(sleep_for(1h), state), asio::use_future);
        std::thread interrupter([state, round] {
            // Spun against the clock, not counted in yields: on a busy machine every yield
            // hands the processor to another process, and the rounds would take minutes.
            const auto until = std::chrono::steady_clock::now() + round * 2us;
            while (std::chrono::steady_clock::now() < until) {
            }
            handle_console_interrupt(state);
        });
        interrupter.join();
        ASSERT_EQ(waiting.wait_for(kGuard), std::future_status::ready) << "round " << round;
        Interruptible<void> result = waiting.get();
        ASSERT_FALSE(result.has_value());
    }
}

TEST_F(RuntimeTest, AlreadyInterruptedOperationIsNeverStarted) {
    InterruptState state = InterruptState::make();
    handle_console_interrupt(state);
    bool started = false;
    auto op = [&]() -> awaitable<int> {
        started = true;
        co_return 1;
    };
    Interruptible<int> result = run(until_interrupted(op(), state));
    EXPECT_FALSE(started);
    EXPECT_FALSE(result.has_value());
}

TEST_F(RuntimeTest, InterruptWinsATieWithACompletedOperation) {
    InterruptState state = InterruptState::make();
    // The operation is ready at the very moment the interrupt arrives.
    auto op = [state]() -> awaitable<int> {
        handle_console_interrupt(state);
        co_return 42;
    };
    Interruptible<int> result = run(until_interrupted(op(), state));
    EXPECT_FALSE(result.has_value());
}

TEST_F(RuntimeTest, OperationThatCompletesGivesItsOwnResult) {
    InterruptState state = InterruptState::make();
    auto value = [](int v) -> awaitable<int> {
        co_await sleep_for(1ms);
        co_return v;
    };
    auto failing = []() -> awaitable<Expected<std::string, std::string>> {
        co_return unexpected(std::string("boom"));
    };
    Interruptible<int> ok = run(until_interrupted(value(7), state));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, 7);
    // The operation's own failure is its result, not an interruption.
    Interruptible<Expected<std::string, std::string>> err =
        run(until_interrupted(failing(), state));
    ASSERT_TRUE(err.has_value());
    ASSERT_FALSE(err->has_value());
    EXPECT_EQ(err->error(), "boom");
    EXPECT_EQ(state.waiters(), 0u);
}

TEST_F(RuntimeTest, InterruptCancelsTheLosingOperation) {
    InterruptState state = InterruptState::make();
    Flag op_ended;
    auto op = [&]() -> awaitable<void> {
        SetOnExit guard{op_ended};
        co_await sleep_for(30s);
    };
    auto waiting = asio::co_spawn(asio::make_strand(rt_->executor()),
                                  until_interrupted(op(), state), asio::use_future);
    while (state.waiters() == 0)
        std::this_thread::yield();
    interrupt_from_thread(state);
    ASSERT_EQ(waiting.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(waiting.get().has_value());
    // The race awaits its cancelled loser, so the operation has ended by now.
    EXPECT_TRUE(op_ended.set->load());
}

TEST_F(RuntimeTest, ExceptionInARacedOperationEndsTheRace) {
    InterruptState state = InterruptState::make();
    auto op = []() -> awaitable<int> {
        co_await sleep_for(1ms);
        throw std::logic_error("invariant broken");
    };
    EXPECT_THROW((void)run(until_interrupted(op(), state)), std::logic_error);
}

// --- interruptible_sleep --------------------------------------------------------------------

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
