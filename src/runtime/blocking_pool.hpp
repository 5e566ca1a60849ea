#pragma once
// The pool that runs blocking work (hashing, the check job) off the worker threads. It starts
// no thread of its own until work arrives, and then one more each time a job is handed over
// while every thread it has is busy, up to its limit: a listing never hashes, and a run that
// hashes one file at a time needs one thread, not the limit.
//
// A thread that cannot be started when a job arrives does not lose the job. While the pool has
// a thread, the job waits for it (no job waits on another, so each busy thread frees itself);
// while it has none, the job runs on the fallback executor (the runtime's workers) instead.
// There it keeps its worker busy for as long as it runs, which is slower but safe: a blocking
// job does its own work and never waits for a handler.

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace larkfetch {

class BlockingPool {
  public:
    // Starts a thread running `body`, or throws std::system_error as std::thread does.
    using Spawner = std::function<std::thread(std::function<void()> body)>;

    class Executor;

    // `fallback` runs the jobs for which no thread can be started; `spawn` starts the threads.
    BlockingPool(std::size_t limit, boost::asio::any_io_executor fallback,
                 Spawner spawn = default_spawner());
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    // Stops the pool.
    ~BlockingPool();

    Executor executor();
    // The threads started so far.
    std::size_t threads() const;
    // The jobs handed to those threads and not yet finished. A job's end is counted only after
    // it has returned, so a job handed over by the one just finished (or by a caller it woke)
    // may find its thread still counted busy and start another.
    std::size_t busy() const;

    // Jobs running now are awaited without a time limit and their threads joined; jobs not yet
    // started are dropped (destroyed with the pool). Later jobs are dropped too. Idempotent.
    void stop();

    static Spawner default_spawner();

  private:
    // Counts a job in; false when it has no thread to run on.
    bool admit();
    // Counts a job out once it has run.
    void finished();

    template <typename F>
    void submit(F&& f) {
        if (!admit()) {
            boost::asio::post(fallback_, std::forward<F>(f));
            return;
        }
        // `post`, not the executor's own execute: a job handed over by a job on the pool must
        // not run inside it.
        boost::asio::post(pool_.get_executor(), [this, job = std::forward<F>(f)]() mutable {
            struct Done {
                BlockingPool& pool;
                ~Done() { pool.finished(); }
            } done{*this};
            std::move(job)();
        });
    }

    // Made without threads of its own; ours attach to it. (A pool that starts its own joins
    // those it started when it fails to start one more, and they, never told to stop, would
    // wait for ever.)
    boost::asio::thread_pool pool_{0};
    boost::asio::any_io_executor fallback_;
    Spawner spawn_;
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::size_t jobs_ = 0;  // handed to the pool's threads and not yet finished
    bool stopped_ = false;
};

// What the runtime hands out as its blocking executor: every job goes through submit().
class BlockingPool::Executor {
  public:
    explicit Executor(BlockingPool& pool) noexcept : pool_(&pool) {}

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
        return pool_->pool_;
    }
    static constexpr boost::asio::execution::blocking_t query(
        boost::asio::execution::blocking_t) noexcept {
        return boost::asio::execution::blocking.never;
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename F>
    void execute(F&& f) const {
        pool_->submit(std::forward<F>(f));
    }

    friend bool operator==(const Executor& a, const Executor& b) noexcept {
        return a.pool_ == b.pool_;
    }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return !(a == b); }

  private:
    BlockingPool* pool_;
};

inline BlockingPool::Executor BlockingPool::executor() {
    return Executor(*this);
}

}  // namespace larkfetch
