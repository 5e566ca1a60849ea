#include "runtime/runtime.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

namespace larkfetch {

namespace asio = boost::asio;

std::string runtime_build_failure(std::string_view reason) {
    return fmt::format("Failed building the Runtime: {}", reason);
}

std::optional<std::size_t> processors_in_mask() {
    // The kernel refuses a mask shorter than its own count of processors (EINVAL), which may
    // exceed cpu_set_t's 1,024; the mask is doubled until it fits.
    for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 22); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(
            CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
        if (!set)
            return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        if (sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            return count > 0 ? std::optional<std::size_t>(count) : std::nullopt;
        }
        if (errno != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

std::size_t processor_count(std::optional<std::size_t> in_mask, unsigned reported) {
    if (in_mask && *in_mask > 0)
        return *in_mask;
    return reported > 0 ? reported : 1;
}

std::size_t processor_count() {
    return processor_count(processors_in_mask(), std::thread::hardware_concurrency());
}

namespace {

// Hashing runs once per admitted file and at most four files run at a time; a few more
// threads keep a check job or a slow disk from holding up the rest. They start as jobs come.
constexpr std::size_t kBlockingThreads = 8;

// Asio gives a context its reactor (the epoll, eventfd and timerfd descriptors) only when the
// first timer or socket needs one, and throws there when the system refuses them. Made now, a
// refusal is a failure to start instead of a crash in the middle of the run. The reactor stays
// with the context once made.
std::unique_ptr<asio::io_context> make_context(int concurrency_hint) {
    auto io = std::make_unique<asio::io_context>(concurrency_hint);
    asio::steady_timer first_timer(*io);
    return io;
}

// One thread, whatever the number of threads that run it: a handler posted from a worker
// runs on that worker, without waking another (see runtime.hpp for why, and the rule it asks).
constexpr int kWorkerConcurrencyHint = 1;

// A thread that cannot be created is a failure to start like any other: the threads started
// so far are stopped and joined by the caller, and the report carries the system's reason.
std::string spawn_failure(const std::error_code& ec) {
    return runtime_build_failure(fmt::format("OS can't spawn worker thread: {}", ec.message()));
}

// Starts `count` threads running `body` into `threads`. A failure leaves the threads already
// started in `threads`; each of them ends once the context it runs is stopped.
template <typename Body>
Expected<void, std::string> start_threads(std::vector<std::thread>& threads, std::size_t count,
                                          const Body& body) {
    try {
        threads.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back(body);
    } catch (const std::system_error& e) {
        return unexpected(spawn_failure(e.code()));
    }
    return {};
}

}  // namespace

Expected<std::unique_ptr<Runtime>, std::string> Runtime::start(std::size_t worker_threads) {
    // Every early return below destroys `rt`, whose shutdown stops and joins whatever threads
    // were started, so a failure never leaves a thread waiting for work that will not come.
    std::unique_ptr<Runtime> rt(new Runtime());
    try {
        rt->main_ = make_context(BOOST_ASIO_CONCURRENCY_HINT_DEFAULT);
        rt->io_ = make_context(kWorkerConcurrencyHint);
    } catch (const boost::system::system_error& e) {
        return unexpected(runtime_build_failure(e.code().message()));
    }
    rt->blocking_ = std::make_unique<BlockingPool>(kBlockingThreads, rt->io_->get_executor());
    auto worker = [io = rt->io_.get()] {
        // The workers keep running while no task is pending (between phases).
        auto guard = asio::make_work_guard(*io);
        io->run();
    };
    if (auto started =
            start_threads(rt->workers_, std::max<std::size_t>(worker_threads, 1), worker);
        !started)
        return unexpected(std::move(started.error()));
    return rt;
}

void Runtime::shutdown() {
    if (shut_down_)
        return;
    shut_down_ = true;
    main_.reset();
    if (io_)
        io_->stop();
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
    // A blocking job that finishes now posts its completion to the stopped io_context, which
    // is still alive and keeps it, unrun, until it is destroyed below.
    if (blocking_)
        blocking_->stop();
    // Destroying the io_context destroys every handler still queued on it (timers, channels,
    // posted completions), and with them the coroutine frames waiting on them, without
    // resuming any of them.
    io_.reset();
    blocking_.reset();
}

Runtime::~Runtime() {
    shutdown();
}

}  // namespace larkfetch
