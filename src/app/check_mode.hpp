#pragma once
// Check mode: local copies of the selected files verified against the metadata, with plain
// lines on an output that is not animated, or as a job on the blocking pool behind a status
// line and then the check report on an interactive terminal.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "archive_metadata.hpp"
#include "errors.hpp"
#include "platform/logger.hpp"
#include "runtime/interrupt.hpp"
#include "selection/filter_summary.hpp"
#include "ui/status_line.hpp"
#include "verify.hpp"

namespace larkfetch {

// Prints a line per file with issues as it goes, the interruption notice at the moment of the
// stop, and the summary at the end.
Result<CheckSummary> run_check_plain(const std::string& check_dir,
                                     const std::vector<XmlFile>& files,
                                     const InterruptState& interrupt, const VerboseLogger& logger);

// What the blocking job gets, moved in as one value.
struct CheckJobInput {
    VerboseLogger logger;
    std::string check_dir;
    std::vector<XmlFile> files;
    InterruptState interrupt;
    std::shared_ptr<const StatusLine> status;
    std::string file_word;
    std::string separator;
};

// Prints nothing; keeps the status line's text current ("Checking {done}/{n} {word} ...").
// It neither stops nor clears the line.
Result<CheckReport> run_check_job(CheckJobInput input);

// The run body's check branch, after the selection: resolves the check directory, runs the
// check the way standard output calls for, and turns its summary into the run's result
// (Interrupted, VerificationFailed or success).
struct CheckModeInput {
    std::optional<std::string> output_dir;
    std::string identifier;
    std::vector<XmlFile> files;
    std::optional<FilterSummary> filter;
    InterruptState interrupt;
    VerboseLogger logger;
};
boost::asio::awaitable<Result<void>> run_check_mode(CheckModeInput input, const StatusLine& status,
                                                    boost::asio::any_io_executor runtime,
                                                    boost::asio::any_io_executor blocking_pool);

}  // namespace larkfetch
