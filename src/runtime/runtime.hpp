#pragma once
// The process's asynchronous runtime: one io_context run by N worker threads for tasks, a
// separate pool for blocking work (hashing, the check job) whose threads start as work arrives
// (blocking_pool.hpp), and the io_context of the main thread, on which the run body runs.
//
// The workers' context is made with the concurrency hint 1 although N threads run it, on
// purpose. The hint does not make it single-threaded: Asio still locks everything, so any
// thread may post to it, run it or wait on it (the ThreadSanitizer build checks that). What
// the hint changes is the hand-off: a handler posted from a worker is queued on that worker
// and run there once the current handler returns, instead of waking an idle worker for it,
// and a worker that takes a handler does not wake another because more are queued. A task's
// work is a chain of short hand-offs (a strand, a race, the next chunk), each of which would
// otherwise cost a futex wake and a context switch: about 35 wake-ups per small file with one
// thread per processor. Work that comes from outside the workers (the network thread, the
// blocking pool, timers, Ctrl+C) still wakes an idle worker, so independent transfers still
// run on different threads. The price is a rule every task keeps: no handler blocks its
// worker waiting for another handler (a blocking wait belongs on the blocking pool), since
// the handler it waits for may be queued behind it on the same thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/blocking_pool.hpp"
#include "utils/result.hpp"

namespace larkfetch {

// The processors in the calling thread's CPU mask (at start-up, the process's: what taskset or
// a container allows); none when the mask cannot be read.
std::optional<std::size_t> processors_in_mask();
// The processors the process may run on: those of the mask when known, else the number the
// system reports (`reported`, 0 when it reports none), else 1.
std::size_t processor_count(std::optional<std::size_t> in_mask, unsigned reported);
// The same for this process now.
std::size_t processor_count();

// The report of a fatal start-up failure of the runtime, for `reason`.
std::string runtime_build_failure(std::string_view reason);

class Runtime {
  public:
    // Builds the runtime and starts its threads. A failure is the report text of a fatal
    // start-up failure (runtime_build_failure); when a thread could not be created, its reason
    // is "OS can't spawn worker thread: {}". Nothing the failed start began is left running.
    static Expected<std::unique_ptr<Runtime>, std::string> start(std::size_t worker_threads);

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // The executor of the worker threads. Tasks that race operations or may be aborted should
    // run on a strand of it (TaskSet does that).
    // Valid until shutdown().
    boost::asio::any_io_executor executor() { return io_->get_executor(); }
    boost::asio::io_context& io_context() { return *io_; }
    // The main thread's context; run by whoever drives the run body. Valid until shutdown().
    boost::asio::io_context& main_context() { return *main_; }
    // The executor of the blocking pool. A job that finds no thread there and for which none can
    // be started runs on a worker (see blocking_pool.hpp).
    boost::asio::any_io_executor blocking_executor() { return blocking_->executor(); }
    std::size_t worker_threads() const { return workers_.size(); }
    // The threads the blocking pool has started so far.
    std::size_t blocking_threads() const { return blocking_->threads(); }

    // Stops the runtime: the main thread's context is destroyed first (with any handler still
    // queued on it); the workers stop and are joined; blocking jobs already running are
    // awaited without a time limit and jobs not yet started are dropped; then every task still
    // pending is destroyed without being resumed, so the guards in its frames run (on the
    // calling thread). Executors of the runtime must not be used afterwards. Idempotent; the
    // destructor calls it.
    void shutdown();

  private:
    Runtime() = default;

    std::unique_ptr<boost::asio::io_context> main_;
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<BlockingPool> blocking_;
    std::vector<std::thread> workers_;
    bool shut_down_ = false;
};

}  // namespace larkfetch
