#pragma once
// One file's task: keep a final file that already matches, else make its parent directories,
// transfer it into its staging file, check its digest and rename it into place. Whatever
// happens it tells the display exactly one finish (FileFinished or FileAbandoned), gives its
// admission capacity back and returns its result; a failed file never ends the run itself.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "downloader/run_context.hpp"
#include "downloader/scheduler.hpp"

namespace larkfetch {

// How one file ended, as the driver tallies it.
struct FileOutcome {
    struct Completed {
        bool operator==(const Completed&) const = default;
    };
    struct Skipped {
        bool operator==(const Skipped&) const = default;
    };
    struct Failed {
        std::string message;  // the error's display text
        // (got, expected), only for a staging file whose digest did not match
        std::optional<std::pair<std::string, std::string>> digests;
        bool operator==(const Failed&) const = default;
    };
    struct Interrupted {
        bool operator==(const Interrupted&) const = default;
    };
    using Value = std::variant<Completed, Skipped, Failed, Interrupted>;
    Value value;
    bool operator==(const FileOutcome&) const = default;
};

struct FileResult {
    std::string name;  // the file's local path
    FileOutcome outcome;
    bool operator==(const FileResult&) const = default;
};

// The task of one file. `run` is shared by every task of the run; `permit` is the file's
// admission, given back once the file has finished.
boost::asio::awaitable<std::pair<FileResult, FileId>> download_file_task(
    std::shared_ptr<const RunContext> run, FileJob job, SchedulerPermit permit);

}  // namespace larkfetch
