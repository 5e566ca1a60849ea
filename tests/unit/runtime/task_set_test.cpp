#include "runtime/task_set.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/runtime_fixture.hpp"

// Spawned tasks joined one at a time: their results, their failures and their aborts.

namespace larkfetch {
namespace {

using namespace larkfetch::testing;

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

}  // namespace
}  // namespace larkfetch
