#pragma once
// Program entry helpers: the worker-count setting, and the mapping of a run's result (or of a
// command line that ends the run early) to the exit code and what is printed.

#include <cstddef>
#include <optional>
#include <string>

#include "errors.hpp"

namespace larkfetch {

inline constexpr const char* kWorkerThreadsVar = "LARKFETCH_WORKER_THREADS";

// The worker-count setting: none when it is not set, else a whole number above 0. A present
// but invalid setting gives the report text.
Expected<std::optional<std::size_t>, std::string> worker_setting(
    const std::optional<std::string>& setting);

// The worker count: the setting when given; else one worker for every two processors the
// process may run on, at most `busy` (the most workers the run can keep busy) and at least 1.
std::size_t worker_count(std::optional<std::size_t> setting, std::size_t processors,
                         std::size_t busy);

// Maps the run's outcome to the exit code, writing the final error line to standard error when
// one is due.
int finish_run(const Result<void>& outcome);

}  // namespace larkfetch
