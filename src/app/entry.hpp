#pragma once
// Program entry helpers: the worker-count setting, and the mapping of a run's result (or of a
// command line that ends the run early) to the exit code and what is printed.

#include <cstddef>
#include <optional>
#include <string>

#include "errors.hpp"

namespace larkfetch {

inline constexpr const char* kWorkerThreadsVar = "LARKFETCH_WORKER_THREADS";

// The worker count: the setting when present (a whole number above 0), else the processor
// count (1 when none is reported). A present but invalid setting gives the report text.
Expected<std::size_t, std::string> worker_count(const std::optional<std::string>& setting,
                                                unsigned processors);

// Maps the run's outcome to the exit code, writing the final error line to standard error when
// one is due.
int finish_run(const Result<void>& outcome);

}  // namespace larkfetch
