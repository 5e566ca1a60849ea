#include "runtime/blocking_pool.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

// The blocking pool: threads started as jobs arrive, and what a job gets when none can be.

namespace larkfetch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kGuard = 10s;

// Jobs that say they started and then hold their thread until released.
class Gate {
  public:
    auto job() {
        return [this] {
            {
                std::lock_guard lock(mutex_);
                ++started_;
                ids_.push_back(std::this_thread::get_id());
            }
            released_.wait();
        };
    }
    // Waits, within the guard, until `n` jobs have started; the count at that moment.
    std::size_t wait_started(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (started() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return started();
    }
    std::size_t started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    std::thread::id thread_of(std::size_t i) {
        std::lock_guard lock(mutex_);
        return ids_.at(i);
    }
    void release() { release_.set_value(); }

  private:
    std::mutex mutex_;
    std::size_t started_ = 0;
    std::vector<std::thread::id> ids_;
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// A spawner that starts `allowed` threads and then fails the way std::thread does when the
// system refuses one.
BlockingPool::Spawner spawner_allowing(std::size_t allowed) {
    auto left = std::make_shared<std::atomic<std::size_t>>(allowed);
    return [left](std::function<void()> body) {
        if (left->load() == 0)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        --*left;
        return std::thread(std::move(body));
    };
}

TEST(BlockingPoolTest, StartsNoThreadBeforeTheFirstJobAndReusesAnIdleOne) {
    asio::io_context fallback;
    BlockingPool pool(8, fallback.get_executor());
    EXPECT_EQ(pool.threads(), 0u);
    for (int i = 0; i < 3; ++i) {
        auto done = asio::post(pool.executor(), asio::use_future);
        ASSERT_EQ(done.wait_for(kGuard), std::future_status::ready);
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (pool.busy() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        // One job at a time never needs a second thread.
        EXPECT_EQ(pool.threads(), 1u);
    }
}

TEST(BlockingPoolTest, GrowsWhileJobsQueueWithNoIdleThreadUpToItsLimit) {
    // Made first, so it outlives the pool's threads.
    Gate gate;
    asio::io_context fallback;
    BlockingPool pool(3, fallback.get_executor());
    for (int i = 0; i < 5; ++i)
        asio::post(pool.executor(), gate.job());
    // Three threads take three jobs; the other two wait, as no fourth thread may start.
    EXPECT_EQ(gate.wait_started(3), 3u);
    EXPECT_EQ(pool.threads(), 3u);
    EXPECT_EQ(gate.started(), 3u);
    gate.release();
    EXPECT_EQ(gate.wait_started(5), 5u);
    EXPECT_EQ(pool.threads(), 3u);
}

TEST(BlockingPoolTest, AJobWithNoThreadToRunOnRunsOnTheFallback) {
    asio::io_context fallback;
    BlockingPool pool(8, fallback.get_executor(), spawner_allowing(0));
    std::thread::id ran_on;
    asio::post(pool.executor(), [&] { ran_on = std::this_thread::get_id(); });
    EXPECT_EQ(pool.threads(), 0u);
    EXPECT_EQ(fallback.run_for(kGuard), 1u);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // A coroutine on the pool, as a check job is spawned, completes there too.
    auto result = asio::co_spawn(
        asio::any_io_executor(pool.executor()), []() -> asio::awaitable<int> { co_return 7; },
        asio::use_future);
    fallback.restart();
    fallback.run_for(kGuard);
    ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(result.get(), 7);
}

TEST(BlockingPoolTest, AJobThatFindsEveryThreadBusyAndNoneStartingWaitsForOne) {
    Gate gate;
    asio::io_context fallback;
    BlockingPool pool(8, fallback.get_executor(), spawner_allowing(1));
    asio::post(pool.executor(), gate.job());
    ASSERT_EQ(gate.wait_started(1), 1u);
    asio::post(pool.executor(), gate.job());
    EXPECT_EQ(pool.threads(), 1u);
    // Not on the fallback: the pool's own thread takes it once free.
    EXPECT_EQ(fallback.poll(), 0u);
    EXPECT_EQ(gate.started(), 1u);
    gate.release();
    ASSERT_EQ(gate.wait_started(2), 2u);
    EXPECT_EQ(gate.thread_of(1), gate.thread_of(0));
}

TEST(BlockingPoolTest, StopAwaitsRunningJobsAndDropsTheRest) {
    asio::io_context fallback;
    BlockingPool pool(1, fallback.get_executor());
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::atomic<bool> queued_ran{false};
    asio::post(pool.executor(), [&] {
        started.set_value();
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    ASSERT_EQ(started.get_future().wait_for(kGuard), std::future_status::ready);
    asio::post(pool.executor(), [&] { queued_ran = true; });
    pool.stop();
    EXPECT_TRUE(finished.load());
    // Neither the queued job nor one handed over after the stop runs, here or on the fallback.
    asio::post(pool.executor(), [&] { queued_ran = true; });
    EXPECT_EQ(fallback.poll(), 0u);
    EXPECT_FALSE(queued_ran.load());
    EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPoolTest, AStrandOnThePoolKeepsItsOrder) {
    asio::io_context fallback;
    BlockingPool pool(8, fallback.get_executor());
    auto strand = asio::make_strand(asio::any_io_executor(pool.executor()));
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i)
        asio::post(strand, [&seen, i] { seen.push_back(i); });
    auto done = asio::post(strand, asio::use_future);
    ASSERT_EQ(done.wait_for(kGuard), std::future_status::ready);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace larkfetch
