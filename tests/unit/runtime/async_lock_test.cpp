#include "runtime/async_lock.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "runtime/task_set.hpp"
#include "support/runtime_fixture.hpp"

// A lock that coroutines wait for without holding a thread.

namespace larkfetch {
namespace {

using namespace larkfetch::testing;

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

}  // namespace
}  // namespace larkfetch
