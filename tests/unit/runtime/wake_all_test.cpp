#include "runtime/wake_all.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/race.hpp"
#include "support/runtime_fixture.hpp"

// A notification that wakes every registration taken before it, from any thread.

namespace larkfetch {
namespace {

using namespace larkfetch::testing;

TEST_F(RuntimeTest, RegistrationTakenBeforeNotifyIsCompletedByIt) {
    WakeAll wake;
    auto reg = wake.register_waiter(rt_->executor());
    // Notified from a thread that belongs to no runtime, before anyone awaits.
    std::thread([&] { wake.notify_all(); }).join();
    EXPECT_TRUE(reg.fired());
    run([&]() -> awaitable<void> { co_await reg.wait(); }());
    // A fired registration stays fired: awaiting it again ends at once as well.
    run([&]() -> awaitable<void> { co_await reg.wait(); }());
}

TEST_F(RuntimeTest, NotifyWakesEveryWaiterAlreadyWaiting) {
    WakeAll wake;
    constexpr int kWaiters = 20;
    std::atomic<int> woken{0};
    std::vector<std::future<void>> done;
    for (int i = 0; i < kWaiters; ++i) {
        done.push_back(asio::co_spawn(
            asio::make_strand(rt_->executor()),
            [&]() -> awaitable<void> {
                auto reg = wake.register_waiter(co_await asio::this_coro::executor);
                co_await reg.wait();
                ++woken;
            },
            asio::use_future));
    }
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (wake.registered() < kWaiters && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    std::thread([&] { wake.notify_all(); }).join();
    for (auto& f : done)
        ASSERT_EQ(f.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(woken.load(), kWaiters);
    EXPECT_EQ(wake.registered(), 0u);
}

// One registration on two notifications ends with either, and leaves both when dropped.
TEST_F(RuntimeTest, RegistrationOnTwoNotificationsIsCompletedByEither) {
    WakeAll first;
    WakeAll second;
    for (WakeAll* notified : {&first, &second}) {
        auto reg = first.register_waiter(rt_->executor(), second);
        EXPECT_EQ(first.registered(), 1u);
        EXPECT_EQ(second.registered(), 1u);
        std::thread([&] { notified->notify_all(); }).join();
        EXPECT_TRUE(reg.fired());
        run([&]() -> awaitable<void> { co_await reg.wait(); }());
    }
    EXPECT_EQ(first.registered(), 0u);
    EXPECT_EQ(second.registered(), 0u);
}

// A registration on the caller's channel rings it; the caller's own rings stay its own.
TEST_F(RuntimeTest, RegistrationOnTheCallersChannelRingsIt) {
    WakeAll wake;
    WakeAll::Channel channel(rt_->executor(), 1);
    auto reg = wake.register_waiter(channel);
    EXPECT_FALSE(reg.fired());
    std::thread([&] { wake.notify_all(); }).join();
    EXPECT_TRUE(reg.fired());
    EXPECT_TRUE(run([&]() -> awaitable<bool> {
        auto [ec] = co_await channel.async_receive(asio::as_tuple(use_awaitable));
        co_return !ec;
    }()));
    { auto dropped = std::move(reg); }
    EXPECT_EQ(wake.registered(), 0u);
}

TEST_F(RuntimeTest, RegistrationTakenAfterNotifyIsNotCompleted) {
    WakeAll wake;
    wake.notify_all();
    auto reg = wake.register_waiter(rt_->executor());
    EXPECT_FALSE(reg.fired());
    // A short timer raced against the late registration wins.
    const bool timer_won = run(race_interrupt(reg, sleep_for(20ms)));
    EXPECT_TRUE(timer_won);
}

}  // namespace
}  // namespace larkfetch
