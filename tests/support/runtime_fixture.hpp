#pragma once
// The worker threads that tests of coroutines run them on, and the small pieces those tests
// share: a bounded wait, a plain timer and a flag set when a coroutine frame goes away.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/runtime.hpp"
#include "support/interrupts.hpp"

namespace larkfetch::testing {

// The names every coroutine test spells, brought in with the fixture.
namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;

// Every wait in these tests is bounded by this guard; a test that reaches it has hung.
inline constexpr std::chrono::seconds kGuard{10};

// The fixture is one class for every file that uses it (not in an unnamed namespace), so the
// tests of several files may share its suite name.
class RuntimeTest : public ::testing::Test {
  protected:
    explicit RuntimeTest(std::size_t threads = 4) : threads_(threads) {}

    void SetUp() override {
        auto started = Runtime::start(threads_);
        ASSERT_TRUE(started.has_value()) << started.error();
        rt_ = std::move(*started);
    }

    // Starts `op` on the worker threads, on a strand of its own.
    template <typename T>
    std::future<T> spawn(awaitable<T> op) {
        return asio::co_spawn(asio::make_strand(rt_->executor()), std::move(op), asio::use_future);
    }

    // Runs `op` on the worker threads and waits for it within the guard.
    template <typename T>
    T run(awaitable<T> op) {
        auto future = spawn(std::move(op));
        if (future.wait_for(kGuard) != std::future_status::ready)
            throw std::runtime_error("the operation did not end within the test's guard");
        return future.get();
    }

    std::size_t threads_;
    std::unique_ptr<Runtime> rt_;
};

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Sets a flag when the coroutine frame that owns it goes away, however that happens.
struct Flag {
    std::shared_ptr<std::atomic<bool>> set = std::make_shared<std::atomic<bool>>(false);
};
struct SetOnExit {
    Flag flag;
    ~SetOnExit() { flag.set->store(true); }
};

}  // namespace larkfetch::testing
