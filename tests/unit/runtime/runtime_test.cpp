#include "runtime/runtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "runtime/wake_all.hpp"
#include "support/runtime_fixture.hpp"

// The runtime's start and shutdown: its worker threads, its blocking pool, its pending tasks;
// and the processor count that sizes it.

namespace larkfetch {
namespace {

using namespace larkfetch::testing;

TEST(ProcessorCountTest, TheMaskElseWhatTheSystemReportsElseOne) {
    struct Case {
        std::optional<std::size_t> in_mask;
        unsigned reported;
        std::size_t processors;
    };
    const Case cases[] = {
        {3, 15, 3},
        {1, 0, 1},
        {std::nullopt, 15, 15},
        {std::nullopt, 0, 1},
        // A mask with nothing in it is no mask.
        {0, 8, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processor_count(c.in_mask, c.reported), c.processors)
            << c.in_mask.value_or(99) << " " << c.reported;
}

// The processors a thread may run on, in the order the kernel numbers them.
std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

bool restrict_to(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// As taskset does to a process, on a thread of the test's own, so the other tests keep their
// processors.
TEST(ProcessorCountTest, FollowsTheMaskOfTheCallingThread) {
    std::thread([] {
        const std::vector<int> allowed = allowed_processors();
        ASSERT_FALSE(allowed.empty());
        EXPECT_EQ(processors_in_mask(), allowed.size());
        EXPECT_EQ(processor_count(), allowed.size());
        for (std::size_t n : {std::size_t{1}, std::size_t{2}}) {
            if (allowed.size() < n)
                break;
            ASSERT_TRUE(restrict_to({allowed.begin(), allowed.begin() + n}));
            EXPECT_EQ(processors_in_mask(), n);
            EXPECT_EQ(processor_count(), n);
        }
    }).join();
}

TEST(RuntimeLifecycleTest, TheBlockingPoolStartsAThreadOnlyWhenWorkArrives) {
    auto started = Runtime::start(2);
    ASSERT_TRUE(started.has_value()) << started.error();
    std::unique_ptr<Runtime> rt = std::move(*started);
    EXPECT_EQ(rt->blocking_threads(), 0u);
    auto done = asio::post(rt->blocking_executor(), asio::use_future);
    ASSERT_EQ(done.wait_for(kGuard), std::future_status::ready);
    EXPECT_EQ(rt->blocking_threads(), 1u);
}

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
            WakeAll::Channel ring(co_await asio::this_coro::executor, 1);
            auto reg = never.register_waiter(ring);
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

// The address space the process maps now, in bytes (0 when it cannot be read).
std::size_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            std::size_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// A start that can create only some of its threads fails with the system's reason and leaves
// none of them running: the runtime is destroyed (joining what started) before start returns.
TEST(RuntimeLifecycleTest, StartThatCannotCreateEveryThreadEndsTheOnesItStarted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
    pthread_attr_t attr;
    ASSERT_EQ(pthread_getattr_default_np(&attr), 0);
    std::size_t stack = 0;
    ASSERT_EQ(pthread_attr_getstacksize(&attr, &stack), 0);
    pthread_attr_destroy(&attr);
    const std::size_t mapped = mapped_bytes();
    ASSERT_GT(mapped, 0u);

    // The limit is set in a child, so this process keeps its own; the child reports by its
    // exit status, and an alarm ends it should the start hang.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        // Room for two thread stacks and a little more: the third thread cannot be created.
        const rlim_t limit = mapped + 2 * (stack + 65536) + 4 * 1024 * 1024;
        const rlimit as{limit, limit};
        if (setrlimit(RLIMIT_AS, &as) != 0)
            _exit(10);
        auto started = Runtime::start(4);
        if (started)
            _exit(11);
        const std::string_view report =
            "Failed building the Runtime: OS can't spawn worker thread: ";
        _exit(started.error().starts_with(report) ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace larkfetch
