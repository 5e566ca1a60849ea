#pragma once
// One file's task: keep a final file that already matches, else make its parent directories,
// transfer it into its staging file, check its digest and rename it into place. Whatever
// happens it tells the display exactly one finish (FileFinished or FileAbandoned), gives its
// admission capacity back and returns its result; a failed file never ends the run itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cookie.hpp"
#include "downloader/limiter.hpp"
#include "downloader/progress.hpp"
#include "downloader/records.hpp"
#include "downloader/scheduler.hpp"
#include "net/http_client.hpp"
#include "platform/logger.hpp"
#include "runtime/event_channel.hpp"
#include "runtime/interrupt.hpp"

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

// What the driver hands one task; the task owns it. The shared parts are reference-counted.
struct FileTaskInput {
    IndexedFile file;
    std::uint64_t file_count = 0;
    DownloadConfig config;
    VerboseLogger logger;       // the task's own "download" lines
    VerboseLogger task_logger;  // carries the file's path as context in a run of many files
    std::string root;           // the canonical output root
    std::optional<SchedulerPermit> permit;
    HttpClient client;
    InterruptState interrupt;
    std::shared_ptr<SchedulerState> scheduler;
    FinishedCounter finished;
    ProgressSender events;
    std::shared_ptr<const CookieSource> cookies;
    std::shared_ptr<SharedRateLimiter> limiter;
    boost::asio::any_io_executor hash_pool;
};

boost::asio::awaitable<std::pair<FileResult, FileId>> download_file_task(FileTaskInput input);

}  // namespace larkfetch
