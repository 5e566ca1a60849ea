#pragma once
// The run body: one whole run, from the command line to the run's result.

#include <cstddef>

#include <boost/asio/awaitable.hpp>

#include "cli.hpp"
#include "errors.hpp"

namespace larkfetch {

class Runtime;

// The most worker threads the run `cli` asks for can keep busy: a download one per file that
// runs at a time; a listing or a check, whose blocking work is on the pool, one.
std::size_t workers_to_keep_busy(const Cli& cli);

// Runs on the main thread's own executor; spawned work goes to the runtime's workers and
// blocking pool.
boost::asio::awaitable<Result<void>> async_main_body(Runtime& runtime, Cli cli);

// Blocks the calling (main) thread on the run body, maps its result to the exit code and
// writes the final error line when one is due.
int run_async_main(Runtime& runtime, Cli cli);

}  // namespace larkfetch
