#include "downloader/task.hpp"

#include <chrono>

#include "downloader/fs_safety.hpp"
#include "downloader/md5.hpp"
#include "downloader/staging.hpp"
#include "downloader/transfer.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

struct WorkCompleted {
    std::chrono::nanoseconds elapsed{0};
    std::uint64_t bytes = 0;
    // Stays false when the check ended in neither a match nor a mismatch; such a file is still
    // promoted.
    bool md5_verified = false;
};
struct WorkSkipped {
    std::uint64_t bytes = 0;
    // Tells a file kept without a digest to compare from one whose digest matched.
    bool no_md5 = false;
};
using WorkEnd = std::variant<WorkCompleted, WorkSkipped>;

Result<WorkEnd> interrupted() {
    return unexpected(interrupted_error());
}

// Whether an existing final file can stay: its size matches (or none is known) and its digest
// matches exactly (or none is known). Nothing when it has to be downloaded again.
asio::awaitable<Result<std::optional<WorkSkipped>>> judge_existing(const RunContext& run,
                                                                   const FileJob& job,
                                                                   const OpenRoot& root) {
    const PlannedFile& file = job.planned();
    const VerboseLogger& logger = run.logger;
    auto existing = lookup_under_root(root, file.local_path);
    if (!existing)
        co_return unexpected(std::move(existing).error());
    if (!*existing)
        co_return std::nullopt;
    const std::uint64_t size = (*existing)->second.size;
    if (file.size && *file.size != size) {
        log_verbose(logger, "download",
                    "redownloading '{}': existing file size mismatch (expected {} bytes, actual "
                    "{} bytes)",
                    file.local_path, *file.size, size);
        co_return std::nullopt;
    }
    if (!file.md5) {
        log_verbose(logger, "download", "skipped '{}': already exists; no MD5 in metadata",
                    file.local_path);
        co_return WorkSkipped{size, true};
    }
    send_event(run.live_events(), ProgressEvent::FileStatus{std::nullopt, std::nullopt, job.id(),
                                                            std::nullopt, FilePhase::VerifyMd5});
    std::optional<HashProgressTarget> progress;
    if (run.live_progress)
        progress.emplace(HashProgressTarget{run.events, job.id()});
    auto digest = co_await hash_file_md5(run.hash_pool, root.path, file.local_path, run.interrupt,
                                         std::move(progress));
    if (digest && *digest == *file.md5) {
        log_verbose(logger, "download", "skipped '{}': already exists; MD5 verified",
                    file.local_path);
        co_return WorkSkipped{size, false};
    }
    if (!digest) {
        SafePathError failure = std::move(digest).error();
        if (failure.cause != SafePathCause::SystemError)
            co_return unexpected(std::move(failure.error));
        log_verbose(job.logger, "download", "failed to calculate existing MD5 hash for '{}': {}",
                    file.local_path, app_error_message(failure.error));
    }
    // The old file stays until the new one is renamed over it.
    log_verbose(logger, "download", "redownloading '{}': existing file hash mismatch",
                file.local_path);
    co_return std::nullopt;
}

asio::awaitable<Result<WorkEnd>> work_on_file(const RunContext& run, const FileJob& job) {
    const PlannedFile& file = job.planned();
    const InterruptState& interrupt = run.interrupt;
    if (!interrupt.is_running())
        co_return interrupted();
    auto root = open_canonical_root(run.root);
    if (!root)
        co_return unexpected(std::move(root).error());
    auto kept = co_await judge_existing(run, job, *root);
    if (!kept)
        co_return unexpected(std::move(kept).error());
    if (*kept)
        co_return **kept;

    if (!interrupt.is_running())
        co_return interrupted();
    if (auto made = create_parent_dirs_under_root(root->path, file.local_path); !made)
        co_return unexpected(std::move(made).error());

    // Held, and with it the staging file's lock, until the rename below or the end of the work.
    UniqueFd locked_staging;
    auto transferring = transfer_file(run, job, locked_staging);
    auto stats = co_await std::move(transferring);
    if (!stats)
        co_return unexpected(std::move(stats).error());
    if (!interrupt.is_running())
        co_return interrupted();

    bool md5_verified = stats->md5_verified;
    if (!md5_verified) {
        auto verifying =
            verify_file_md5(run.hash_pool, file.md5, run.live_events(), job.id(), root->path,
                            job.staging_path, interrupt, stats->received_md5);
        auto verdict = co_await std::move(verifying);
        if (!verdict)
            co_return unexpected(std::move(verdict).error());
        // A staging file that does not match stays under its staging name: a later run
        // replaces it, and an older final file is left as it was.
        if (auto* bad = std::get_if<Md5Verdict::Mismatch>(&verdict->value))
            co_return unexpected(AppError::IntegrityCheck{file.local_path, std::move(bad->actual),
                                                          std::move(bad->expected)});
        md5_verified = std::holds_alternative<Md5Verdict::Match>(verdict->value);
    }
    if (!interrupt.is_running())
        co_return interrupted();
    if (auto promoted = promote_part_file(run.root, file.local_path); !promoted)
        co_return unexpected(std::move(promoted).error());
    co_return WorkCompleted{stats->elapsed, stats->bytes, md5_verified};
}

// Tells the display how the file ended and says what the driver tallies.
FileOutcome report_finish(const RunContext& run, const FileJob& job, Result<WorkEnd> work) {
    const std::string& name = job.planned().local_path;
    const FileId id = job.id();
    const ProgressSender& events = run.events;
    const std::uint64_t file_count = run.file_count;
    const VerboseLogger& logger = run.logger;
    FinishedCounter finished = run.finished;
    if (work) {
        if (const auto* skipped = std::get_if<WorkSkipped>(&*work)) {
            const std::uint64_t ordinal = finished.finish_one();
            send_event(&events, ProgressEvent::FileFinished{
                                    name, FinishOutcome::Skipped{skipped->bytes, skipped->no_md5},
                                    id, ordinal, file_count});
            return FileOutcome{FileOutcome::Skipped{}};
        }
        const auto& done = std::get<WorkCompleted>(*work);
        record_completed_file(*run.scheduler, job.logger);
        const std::uint64_t ordinal = finished.finish_one();
        send_event(&events,
                   ProgressEvent::FileFinished{
                       name, FinishOutcome::Completed{done.elapsed, done.bytes, done.md5_verified},
                       id, ordinal, file_count});
        log_verbose(logger, "download", "completed '{}' ({}/{})", name, ordinal, file_count);
        return FileOutcome{FileOutcome::Completed{}};
    }
    // Once the user has interrupted the run, whatever ended the work is the interruption.
    if (!run.interrupt.is_running()) {
        send_event(&events, ProgressEvent::FileAbandoned{id});
        return FileOutcome{FileOutcome::Interrupted{}};
    }
    const AppError& error = work.error();
    const std::string message = app_error_message(error);
    const std::uint64_t ordinal = finished.finish_one();
    log_verbose(logger, "download", "failed '{}': {}", name, message);
    if (const auto* mismatch = error.get_if<AppError::IntegrityCheck>()) {
        send_event(&events, ProgressEvent::FileFinished{
                                name, FinishOutcome::Md5Mismatch{mismatch->got, mismatch->expected},
                                id, ordinal, file_count});
        return FileOutcome{
            FileOutcome::Failed{message, std::pair(mismatch->got, mismatch->expected)}};
    }
    send_event(&events, ProgressEvent::FileFinished{name, FinishOutcome::Failed{message}, id,
                                                    ordinal, file_count});
    return FileOutcome{FileOutcome::Failed{message, std::nullopt}};
}

}  // namespace

asio::awaitable<std::pair<FileResult, FileId>> download_file_task(
    std::shared_ptr<const RunContext> run, FileJob job, SchedulerPermit permit) {
    Result<WorkEnd> work = co_await work_on_file(*run, job);
    FileOutcome outcome = report_finish(*run, job, std::move(work));
    // The capacity goes back before the display is shown the scheduler's new state.
    { SchedulerPermit given_back = std::move(permit); }
    if (const ProgressSender* events = run->live_events())
        send_event(events, ProgressEvent::SchedulerStatus{scheduler_snapshot(*run->scheduler)});
    co_return std::pair(FileResult{job.planned().local_path, std::move(outcome)}, job.id());
}

}  // namespace larkfetch
