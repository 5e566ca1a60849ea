#pragma once
// What the road of one file reads: the run's shared context, the same for every file and read
// only once the queue runs, and the file's own job. The driver builds both; the task, the
// transfer and the body stream take them as they are instead of repacking their fields.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cookie.hpp"
#include "downloader/body_source.hpp"
#include "downloader/limiter.hpp"
#include "downloader/progress.hpp"
#include "downloader/records.hpp"
#include "downloader/scheduler.hpp"
#include "platform/logger.hpp"
#include "runtime/event_channel.hpp"
#include "runtime/interrupt.hpp"

namespace larkfetch {

// What the caller of download_files hands the run.
struct RunServices {
    std::shared_ptr<const RequestSender> sender;  // the run's client (see ClientSender)
    std::shared_ptr<const CookieSource> cookies;  // null without a cookie source
    DownloadConfig config;
    InterruptState interrupt;
    VerboseLogger logger;                    // the run's own lines, without a file's context
    boost::asio::any_io_executor workers;    // where the queue and the per-file tasks run
    boost::asio::any_io_executor hash_pool;  // where files are hashed
};

// The run's shared handles: the services, and what the driver makes for the run before the
// first task starts. Nothing changes it once the queue runs; every task reads the same one.
struct RunContext {
    std::shared_ptr<const RequestSender> sender;  // the run's client
    std::shared_ptr<const CookieSource> cookies;  // null without a cookie source
    DownloadConfig config;
    InterruptState interrupt;
    VerboseLogger logger;
    boost::asio::any_io_executor hash_pool;
    std::string root;  // the canonical output root
    std::uint64_t file_count = 0;
    std::shared_ptr<SchedulerState> scheduler;
    std::shared_ptr<SharedRateLimiter> limiter;  // null without a rate limit
    ProgressSender events;
    // False when the display draws no live progress (plain lines show only how each file
    // ended): the events that feed an animated display are then not sent at all, which spares
    // every file the display's wake-ups for them.
    bool live_progress = true;
    FinishedCounter finished;

    const CookieSource* cookie_source() const { return cookies.get(); }
    // Where the events that only a live display draws go (a file's start, status, transfer and
    // hashing progress, the scheduler's state): the run's events, or nowhere.
    const ProgressSender* live_events() const { return live_progress ? &events : nullptr; }
};

// One file's job: the file, where it goes and what it must turn out to be.
struct FileJob {
    IndexedFile file;
    std::string staging_path;  // the file's local path plus ".part", relative to the root
    // The length the staging file must end at, when nothing else can tell a wrong body: the
    // metadata's size of a file that has no digest.
    std::optional<std::uint64_t> expected_size;
    VerboseLogger logger;  // carries the file's path as context in a run of many files

    FileId id() const { return file.index; }
    const PlannedFile& planned() const { return file.file; }
};

// The job of one queued file in a run of `file_count` files.
FileJob make_file_job(IndexedFile file, std::uint64_t file_count, const VerboseLogger& logger);

}  // namespace larkfetch
