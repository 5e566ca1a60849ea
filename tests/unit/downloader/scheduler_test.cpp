/*
 * Checks how downloads are admitted against a shared capacity of 4 units. Each file costs units by
 * its size and by the current concurrency ceiling. Throttling halves the ceiling and sets a
 * cooldown, and four completed files in a row double it again, up to 4. Most tests call the state
 * functions directly with explicit times, so they need no sleeping. The last one runs admit_file
 * as a coroutine and checks that a waiting admission wakes when a permit is released or the user
 * interrupts.
 */
#include "downloader/scheduler.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "downloader/records.hpp"
#include "runtime/runtime.hpp"
#include "support/capture_fd.hpp"

namespace larkfetch {

namespace asio = boost::asio;
namespace {

using namespace std::chrono_literals;
using clock = SchedulerState::clock;
constexpr std::uint64_t MiB = 1024 * 1024;

// Weight is 1 below 8 MiB, 2 below 64 MiB and 4 from there on; an unknown size counts as the
// largest. Once the ceiling drops, a file of weight 1 costs 4 divided by the ceiling: 2 units at
// ceiling 2 and 4 at ceiling 1. That way only as many small files as the ceiling allows fit into
// the 4 units.
TEST(SchedulerTest, SizeWeightAndAdmissionCost) {
    struct Case {
        std::uint64_t ceiling;
        std::optional<std::uint64_t> size;
        std::uint64_t weight;
        std::uint64_t cost;
    };
    const Case cases[] = {
        {4, 0, 1, 1},
        {4, 1 * MiB, 1, 1},
        {4, 8 * MiB - 1, 1, 1},
        {4, 8 * MiB, 2, 2},  // both bounds are strict
        {4, 64 * MiB - 1, 2, 2},
        {4, 64 * MiB, 4, 4},
        {4, std::nullopt, 4, 4},
        {2, 1 * MiB, 1, 2},  // a lowered ceiling makes small files dearer
        {2, 70 * MiB, 4, 4},
        {1, 1, 1, 4},
        {3, 1, 1, 1},  // never produced by the ceiling rules, but well defined
    };
    for (const Case& c : cases) {
        const std::string what = c.size ? std::to_string(*c.size) : "unknown";
        EXPECT_EQ(size_weight(c.size), c.weight) << what;
        EXPECT_EQ(admission_cost(c.ceiling, c.size), c.cost) << c.ceiling << " " << what;
    }
}

// A new state has nothing in use, the full ceiling of 4, no streak and no cooldown.
TEST(SchedulerTest, FreshStateSnapshot) {
    auto state = new_scheduler_state();
    EXPECT_EQ(scheduler_snapshot(*state), (SchedulerSnapshot{0, 4, 0, std::nullopt}));
}

// Each pair holds the ceiling before and after the throttle. At 1 it stays at 1, since a ceiling
// of 0 would admit nothing.
TEST(SchedulerTest, ThrottleHalvesTheCeilingDownToOneAndRestartsTheStreak) {
    auto state = new_scheduler_state();
    const clock::time_point now = clock::now();
    const std::pair<std::uint64_t, std::uint64_t> expected[] = {{4, 2}, {2, 1}, {1, 1}, {1, 1}};
    const VerboseLogger quiet;
    for (const auto& pair : expected) {
        // Three completions are one short of the four that raise the ceiling, so they build a
        // streak without changing the pair expected next.
        for (int i = 0; i < 3; ++i)
            record_completed_file(*state, quiet);  // counted only below the full ceiling
        EXPECT_EQ(throttle_host(*state, 1s, now), pair);
        EXPECT_EQ(scheduler_snapshot(*state, now).success_streak, 0u);
    }
}

TEST(SchedulerTest, CooldownIsNeverShortenedAndClearsWhenPassed) {
    auto state = new_scheduler_state();
    const clock::time_point t0 = clock::now();
    throttle_host(*state, 10s, t0);
    // The shorter delay still halves the ceiling from 2 to 1, but the later deadline of 10 s
    // stays.
    EXPECT_EQ(throttle_host(*state, 1s, t0), (std::pair<std::uint64_t, std::uint64_t>{2, 1}));
    EXPECT_EQ(scheduler_snapshot(*state, t0).cooldown_remaining, std::chrono::nanoseconds(10s));
    EXPECT_EQ(scheduler_snapshot(*state, t0 + 4s).cooldown_remaining, std::chrono::nanoseconds(6s));
    // Exactly at the deadline the cooldown is over: reported as none and cleared.
    EXPECT_EQ(scheduler_snapshot(*state, t0 + 10s).cooldown_remaining, std::nullopt);
    // Taking a snapshot changes the state. Seen from t0 a stored deadline would still lie 10 s
    // ahead, so getting none here proves that the call before it removed the deadline.
    EXPECT_EQ(scheduler_snapshot(*state, t0).cooldown_remaining, std::nullopt);

    // A zero delay sets a cooldown that has already passed.
    throttle_host(*state, 0s, t0 + 20s);
    EXPECT_EQ(scheduler_snapshot(*state, t0 + 20s).cooldown_remaining, std::nullopt);
    EXPECT_EQ(scheduler_snapshot(*state, t0).cooldown_remaining, std::nullopt);

    // A deadline that cannot be represented leaves the cooldown as it was.
    throttle_host(*state, 5s, t0);
    // One hour before the clock's last time point, adding the largest delay would overflow. The 5
    // s deadline set just before must survive.
    throttle_host(*state, std::chrono::nanoseconds::max(), clock::time_point::max() - 1h);
    EXPECT_EQ(scheduler_snapshot(*state, t0).cooldown_remaining, std::chrono::nanoseconds(5s));
}

TEST(SchedulerTest, FourCompletedFilesInARowDoubleTheCeiling) {
    auto state = new_scheduler_state();
    const VerboseLogger logger{LogSink::Stderr, nullptr};
    // Two throttles bring the ceiling from 4 to 1, and a delay of zero leaves no cooldown behind.
    throttle_host(*state, 0s);
    throttle_host(*state, 0s);
    ASSERT_EQ(scheduler_snapshot(*state).ceiling, 1u);

    const std::string log = testing::capture_fd(2, [&] {
        for (int i = 0; i < 3; ++i)
            record_completed_file(*state, logger);
        EXPECT_EQ(scheduler_snapshot(*state).ceiling, 1u);
        EXPECT_EQ(scheduler_snapshot(*state).success_streak, 3u);
        throttle_host(*state, 0s);  // a throttle in between restarts the count
        for (int i = 0; i < 4; ++i)
            record_completed_file(*state, logger);
        EXPECT_EQ(scheduler_snapshot(*state).ceiling, 2u);
        // Each doubling needs four completions of its own, so going from 1 back to 4 takes eight.
        for (int i = 0; i < 4; ++i)
            record_completed_file(*state, logger);
        EXPECT_EQ(scheduler_snapshot(*state).ceiling, 4u);
        record_completed_file(*state, logger);  // at 4 nothing changes
        // At the full ceiling completions are not counted, so no streak builds up in advance for a
        // later throttle.
        EXPECT_EQ(scheduler_snapshot(*state).success_streak, 0u);
    });
    EXPECT_EQ(log,
              "[verbose] scheduler: recovered concurrency ceiling 1->2\n"
              "[verbose] scheduler: recovered concurrency ceiling 2->4\n");
}

// Three units are taken and a permit for two of them is moved and then destroyed. The moved-from
// permit must give nothing back: one release leaves 1 in use, while a second would leave 0.
TEST(SchedulerTest, PermitGivesItsCostBackOnceAndNeverBelowZero) {
    auto state = new_scheduler_state();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(try_admit(*state, 1, clock::now()).admitted_cost, 1u);
    {
        // Building a permit directly does not take any units. It only assumes the duty of
        // returning two of those admitted above.
        SchedulerPermit permit(state, 2);
        SchedulerPermit moved(std::move(permit));
    }
    EXPECT_EQ(scheduler_snapshot(*state).in_use, 1u);
    // Releasing 4 with 1 in use stops at 0; an unsigned count would otherwise wrap to a huge value
    // and block later admissions.
    release_permit(*state, 4);
    EXPECT_EQ(scheduler_snapshot(*state).in_use, 0u);
}

TEST(SchedulerTest, AdmissionWaitsForCooldownAndCapacityInQueueOrder) {
    auto state = new_scheduler_state();
    const clock::time_point now = clock::now();
    EXPECT_EQ(try_admit(*state, 1 * MiB, now).admitted_cost, 1u);
    EXPECT_EQ(try_admit(*state, 1 * MiB, now).admitted_cost, 1u);
    // A 70 MiB file costs 4 and has to wait for both small files.
    EXPECT_FALSE(try_admit(*state, 70 * MiB, now).admitted_cost);
    release_permit(*state, 1);
    release_permit(*state, 1);
    EXPECT_EQ(try_admit(*state, 70 * MiB, now).admitted_cost, 4u);
    release_permit(*state, 4);

    // Besides starting the cooldown this lowers the ceiling to 2, which is why the one-byte file
    // below costs 2 units instead of 1.
    throttle_host(*state, 30s, now);
    // Nothing is in use, so the cooldown alone refuses the file. The check also reports how long
    // is left: 30 s less the 10 s passed.
    const AdmissionCheck cooling = try_admit(*state, 1, now + 10s);
    EXPECT_FALSE(cooling.admitted_cost);
    EXPECT_EQ(cooling.cooldown_left, std::chrono::nanoseconds(20s));
    // A passed deadline is cleared by the admission that finds it.
    EXPECT_EQ(try_admit(*state, 1, now + 30s).admitted_cost, 2u);
    EXPECT_EQ(scheduler_snapshot(*state, now).cooldown_remaining, std::nullopt);
}

TEST(SchedulerTest, AdmitFileWakesOnReleaseAndEndsOnInterrupt) {
    auto started = Runtime::start(2);
    ASSERT_TRUE(started.has_value());
    auto& rt = **started;
    auto state = new_scheduler_state();
    InterruptState interrupt = InterruptState::make();
    // A future needs a default-constructible value, which a permit is not.
    auto admission =
        [](std::shared_ptr<SchedulerState> st,
           InterruptState in) -> asio::awaitable<std::optional<Result<SchedulerPermit>>> {
        // No size is given, so the file counts as the largest and its permit takes all 4 units.
        // The state and the interrupt are coroutine parameters taken by value, so they live in the
        // coroutine's frame while it waits.
        co_return co_await admit_file(std::move(st), std::nullopt, std::move(in));
    };
    auto admit = [&] {
        return asio::co_spawn(asio::make_strand(rt.executor()), admission(state, interrupt),
                              asio::use_future);
    };

    auto first = admit();
    // The time limit turns a lost wake-up into a failed test instead of a hang.
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    std::optional<Result<SchedulerPermit>> held = first.get();
    ASSERT_TRUE(held && held->has_value());

    // Full: the next admission waits until the permit is dropped on another thread.
    auto second = admit();
    // Waits until the admission is really queued. If the permit were released earlier, the
    // admission could succeed at once and the wake-up would go untested.
    while (state->waiters() == 0)
        std::this_thread::yield();
    // Resetting the optional destroys the permit, which returns its units and wakes the waiter.
    // The join makes sure that this has finished before the test goes on.
    std::thread([&] { held.reset(); }).join();
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    std::optional<Result<SchedulerPermit>> again = second.get();
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ((*again)->cost(), 4u);

    // Full again, and the user interrupts: the admission fails at once.
    auto third = admit();
    while (state->waiters() == 0)
        std::this_thread::yield();
    // The coroutine holds a copy of the interrupt state, so this also shows that copies share one
    // signal. The second permit is still held, so no freed capacity can end the wait instead.
    std::thread([&] { handle_console_interrupt(interrupt); }).join();
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
    std::optional<Result<SchedulerPermit>> refused = third.get();
    ASSERT_TRUE(refused && !refused->has_value());
    EXPECT_EQ(app_error_message(refused->error()),
              "File operation failed: Download interrupted by user");
}

}  // namespace
}  // namespace larkfetch
