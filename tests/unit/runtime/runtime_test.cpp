#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/async_lock.hpp"
#include "runtime/event_channel.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "runtime/skip_interval.hpp"
#include "runtime/sleep.hpp"
#include "runtime/task_set.hpp"
#include "runtime/wake_all.hpp"

namespace larkfetch {

namespace asio = boost::asio;
namespace {

using namespace std::chrono_literals;
using asio::awaitable;
using asio::use_awaitable;

// Every wait in these tests is bounded by this guard; a test that reaches it has hung.
constexpr auto kGuard = 10s;

class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = Runtime::start(4);
        ASSERT_TRUE(started.has_value()) << started.error();
        rt_ = std::move(*started);
    }

    // Runs `op` on the worker threads and waits for it within the guard.
    template <typename T>
    T run(awaitable<T> op) {
        auto future =
            asio::co_spawn(asio::make_strand(rt_->executor()), std::move(op), asio::use_future);
        if (future.wait_for(kGuard) != std::future_status::ready)
            throw std::runtime_error("the operation did not end within the test's guard");
        return future.get();
    }

    std::unique_ptr<Runtime> rt_;
};

awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(use_awaitable);
}

// Sets a flag when the coroutine frame that owns it goes away, however that happens.
struct Flag {
    std::shared_ptr<std::atomic<bool>> set = std::make_shared<std::atomic<bool>>(false);
};
struct SetOnExit {
    Flag flag;
    ~SetOnExit() { flag.set->store(true); }
};

void interrupt_from_thread(const InterruptState& state) {
    std::thread([state] { handle_console_interrupt(state); }).join();
}

// --- WakeAll --------------------------------------------------------------------------------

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

// --- until_interrupted ----------------------------------------------------------------------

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

// --- TaskSet --------------------------------------------------------------------------------

TEST_F(RuntimeTest, TaskSetJoinsResultsFailuresAndAborts) {
    TaskSet<int> tasks(rt_->executor());
    tasks.spawn([]() -> awaitable<int> { co_return 1; }());
    tasks.spawn([]() -> awaitable<int> {
        co_await sleep_for(1ms);
        throw std::runtime_error("bad state");
    }());
    tasks.spawn([]() -> awaitable<int> {
        co_await sleep_for(30s);
        co_return 3;
    }());
    EXPECT_EQ(tasks.size(), 3u);

    auto results = run([&]() -> awaitable<std::vector<JoinResult<int>>> {
        std::vector<JoinResult<int>> out;
        for (int i = 0; i < 2; ++i)
            out.push_back(std::move(*co_await tasks.join_next()));
        tasks.abort_all();
        out.push_back(std::move(*co_await tasks.join_next()));
        EXPECT_FALSE((co_await tasks.join_next()).has_value());
        co_return out;
    }());

    ASSERT_EQ(results.size(), 3u);
    int values = 0;
    int failed = 0;
    for (int i = 0; i < 2; ++i) {
        if (results[i].has_value()) {
            EXPECT_EQ(*results[i], 1);
            ++values;
        } else {
            EXPECT_EQ(results[i].error().kind, JoinError::Kind::Failed);
            EXPECT_EQ(results[i].error().text, "task failed: bad state");
            ++failed;
        }
    }
    EXPECT_EQ(values, 1);
    EXPECT_EQ(failed, 1);
    ASSERT_FALSE(results[2].has_value());
    EXPECT_EQ(results[2].error().kind, JoinError::Kind::Cancelled);
    EXPECT_TRUE(tasks.empty());
}

TEST_F(RuntimeTest, TaskSetReapsWithoutWaiting) {
    TaskSet<void> tasks(rt_->executor());
    EXPECT_FALSE(tasks.try_join_next().has_value());
    std::atomic<bool> ran{false};
    tasks.spawn([](std::atomic<bool>& flag) -> awaitable<void> {
        flag = true;
        co_return;
    }(ran));
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    std::optional<JoinResult<void>> reaped;
    while (!reaped && std::chrono::steady_clock::now() < deadline)
        reaped = tasks.try_join_next();
    ASSERT_TRUE(reaped.has_value());
    EXPECT_TRUE(reaped->has_value());
    EXPECT_TRUE(ran.load());
}

// --- EventChannel ---------------------------------------------------------------------------

TEST_F(RuntimeTest, EventChannelDeliversInOrderAndEndsWhenSendersAreGone) {
    auto [sender, receiver] = make_event_channel<int>();
    {
        EventSender<int> other = sender;
        std::thread([other] {
            for (int i = 0; i < 100; ++i)
                other.send(i);
        }).join();
    }
    auto received = run([&]() -> awaitable<std::vector<int>> {
        std::vector<int> out;
        for (int i = 0; i < 100; ++i)
            out.push_back(*co_await receiver.recv());
        co_return out;
    }());
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(received[i], i);

    // The last sender goes away from another thread while the receiver waits.
    auto ended =
        asio::co_spawn(asio::make_strand(rt_->executor()), receiver.recv(), asio::use_future);
    std::thread([gone = std::move(sender)] {}).join();
    ASSERT_EQ(ended.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(ended.get().has_value());
}

TEST_F(RuntimeTest, EventSentAfterTheReceiverIsGoneIsDropped) {
    auto channel = make_event_channel<std::string>();
    EventSender<std::string> sender = std::move(channel.first);
    EXPECT_TRUE(sender.send("kept"));
    EXPECT_EQ(channel.second.try_recv(), std::optional<std::string>("kept"));
    { auto gone = std::move(channel.second); }
    EXPECT_FALSE(sender.send("dropped"));
}

// --- AsyncLock ------------------------------------------------------------------------------

TEST_F(RuntimeTest, AsyncLockIsHeldByOneAtATime) {
    AsyncLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> overlap{0};
    TaskSet<void> tasks(rt_->executor());
    // Parameters, not captures: the closure of a lambda coroutine dies before the coroutine.
    auto worker = [](AsyncLock& lock, std::atomic<int>& inside,
                     std::atomic<int>& overlap) -> awaitable<void> {
        for (int round = 0; round < 20; ++round) {
            // Every other round takes a free lock without waiting, as the admission does.
            std::optional<AsyncLock::Guard> guard = round % 2 == 1 ? lock.try_lock() : std::nullopt;
            if (!guard) {
                auto waited = co_await lock.lock();
                guard.emplace(std::move(waited));
            }
            if (++inside > 1)
                ++overlap;
            co_await sleep_for(0ms);
            --inside;
        }
    };
    for (int i = 0; i < 8; ++i)
        tasks.spawn(worker(lock, inside, overlap));
    run([&]() -> awaitable<void> {
        while (auto r = co_await tasks.join_next())
            EXPECT_TRUE(r->has_value());
    }());
    EXPECT_EQ(overlap.load(), 0);

    auto held = lock.try_lock();
    ASSERT_TRUE(held);
    EXPECT_FALSE(lock.try_lock());
}

// --- SkipInterval ---------------------------------------------------------------------------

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

// --- Runtime --------------------------------------------------------------------------------

TEST(RuntimeLifecycleTest, ShutdownDestroysPendingTasksAndWaitsForBlockingWork) {
    auto started = Runtime::start(3);
    ASSERT_TRUE(started.has_value()) << started.error();
    std::unique_ptr<Runtime> rt = std::move(*started);
    EXPECT_EQ(rt->worker_threads(), 3u);

    WakeAll never;
    Flag timer_task_gone;
    Flag waiter_task_gone;
    std::atomic<int> pending{0};
    asio::co_spawn(
        rt->executor(),
        [&]() -> awaitable<void> {
            SetOnExit guard{timer_task_gone};
            ++pending;
            co_await sleep_for(1h);
        },
        asio::detached);
    asio::co_spawn(
        rt->executor(),
        [&]() -> awaitable<void> {
            SetOnExit guard{waiter_task_gone};
            auto reg = never.register_waiter(co_await asio::this_coro::executor);
            ++pending;
            co_await reg.wait();
        },
        asio::detached);

    std::promise<void> job_started;
    std::atomic<bool> job_finished{false};
    asio::post(rt->blocking_executor(), [&] {
        job_started.set_value();
        std::this_thread::sleep_for(50ms);
        job_finished = true;
    });
    ASSERT_EQ(job_started.get_future().wait_for(kGuard), std::future_status::ready);
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    while (pending.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();

    rt->shutdown();
    EXPECT_TRUE(job_finished.load());
    EXPECT_TRUE(timer_task_gone.set->load());
    EXPECT_TRUE(waiter_task_gone.set->load());
    EXPECT_EQ(never.registered(), 0u);
}

}  // namespace
}  // namespace larkfetch
