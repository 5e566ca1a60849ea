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
    bool md5_verified = false;
};
struct WorkSkipped {
    std::uint64_t bytes = 0;
    bool no_md5 = false;
};
using WorkEnd = std::variant<WorkCompleted, WorkSkipped>;

Result<WorkEnd> interrupted() {
    return unexpected(interrupted_error());
}

// Whether an existing final file can stay: its size matches (or none is known) and its digest
// matches exactly (or none is known). Nothing when it has to be downloaded again.
asio::awaitable<Result<std::optional<WorkSkipped>>> judge_existing(const FileTaskInput& in,
                                                                   const OpenRoot& root) {
    const PlannedFile& file = in.file.file;
    auto existing = lookup_under_root(root, file.local_path);
    if (!existing)
        co_return unexpected(std::move(existing).error());
    if (!*existing)
        co_return std::nullopt;
    const std::uint64_t size = (*existing)->second.size;
    if (file.size && *file.size != size) {
        log_verbose(in.logger, "download",
                    "redownloading '{}': existing file size mismatch (expected {} bytes, actual "
                    "{} bytes)",
                    file.local_path, *file.size, size);
        co_return std::nullopt;
    }
    if (!file.md5) {
        log_verbose(in.logger, "download", "skipped '{}': already exists; no MD5 in metadata",
                    file.local_path);
        co_return WorkSkipped{size, true};
    }
    send_event(&in.events, ProgressEvent::FileStatus{std::nullopt, std::nullopt, in.file.index,
                                                     std::nullopt, FilePhase::VerifyMd5});
    std::optional<HashProgressTarget> progress(HashProgressTarget{in.events, in.file.index});
    auto digest = co_await hash_file_md5(in.hash_pool, root.path, file.local_path, in.interrupt,
                                         std::move(progress));
    if (digest && *digest == *file.md5) {
        log_verbose(in.logger, "download", "skipped '{}': already exists; MD5 verified",
                    file.local_path);
        co_return WorkSkipped{size, false};
    }
    if (!digest) {
        SafePathError failure = std::move(digest).error();
        if (failure.cause != SafePathCause::SystemError)
            co_return unexpected(std::move(failure.error));
        log_verbose(in.task_logger, "download",
                    "failed to calculate existing MD5 hash for '{}': {}", file.local_path,
                    app_error_message(failure.error));
    }
    // The old file stays until the new one is renamed over it.
    log_verbose(in.logger, "download", "redownloading '{}': existing file hash mismatch",
                file.local_path);
    co_return std::nullopt;
}

asio::awaitable<Result<WorkEnd>> work_on_file(const FileTaskInput& in) {
    const PlannedFile& file = in.file.file;
    const InterruptState& interrupt = in.interrupt;
    if (!interrupt.is_running())
        co_return interrupted();
    auto root = open_canonical_root(in.root);
    if (!root)
        co_return unexpected(std::move(root).error());
    auto kept = co_await judge_existing(in, *root);
    if (!kept)
        co_return unexpected(std::move(kept).error());
    if (*kept)
        co_return **kept;

    if (!interrupt.is_running())
        co_return interrupted();
    if (auto made = create_parent_dirs_under_root(root->path, file.local_path); !made)
        co_return unexpected(std::move(made).error());

    const std::string staging = part_path(file.local_path);
    // Without a digest the metadata's size is the last check of what arrived; the item's own
    // listing changes while it is served, so its recorded size promises nothing.
    std::optional<std::uint64_t> expected_size;
    if (!file.md5 && !file.summation)
        expected_size = file.size;
    const TransferRequest request{file.url, root->path,    file.local_path, staging,
                                  file.md5, expected_size, in.file.index};
    const TransferContext context{
        interrupt,      in.cookies.get(),
        in.config,      TransferHandles{in.limiter, in.scheduler, &in.events},
        in.task_logger, in.hash_pool};
    // Held, and with it the staging file's lock, until the rename below or the end of the work.
    UniqueFd locked_staging;
    auto stats = co_await transfer_file(in.client, request, context, locked_staging);
    if (!stats)
        co_return unexpected(std::move(stats).error());
    if (!interrupt.is_running())
        co_return interrupted();

    bool md5_verified = stats->md5_verified;
    if (!md5_verified) {
        auto verifying = verify_file_md5(in.hash_pool, file.md5, &in.events, in.file.index,
                                         root->path, staging, interrupt, stats->received_md5);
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
    if (auto promoted = promote_part_file(in.root, file.local_path); !promoted)
        co_return unexpected(std::move(promoted).error());
    co_return WorkCompleted{stats->elapsed, stats->bytes, md5_verified};
}

// Tells the display how the file ended and says what the driver tallies.
FileOutcome report_finish(FileTaskInput& in, Result<WorkEnd> work) {
    const std::string& name = in.file.file.local_path;
    const FileId id = in.file.index;
    const ProgressSender& events = in.events;
    if (work) {
        if (const auto* skipped = std::get_if<WorkSkipped>(&*work)) {
            const std::uint64_t ordinal = in.finished.finish_one();
            send_event(&events, ProgressEvent::FileFinished{
                                    name, FinishOutcome::Skipped{skipped->bytes, skipped->no_md5},
                                    id, ordinal, in.file_count});
            return FileOutcome{FileOutcome::Skipped{}};
        }
        const auto& done = std::get<WorkCompleted>(*work);
        if (in.scheduler)
            record_completed_file(*in.scheduler, in.task_logger);
        const std::uint64_t ordinal = in.finished.finish_one();
        send_event(&events,
                   ProgressEvent::FileFinished{
                       name, FinishOutcome::Completed{done.elapsed, done.bytes, done.md5_verified},
                       id, ordinal, in.file_count});
        log_verbose(in.logger, "download", "completed '{}' ({}/{})", name, ordinal, in.file_count);
        return FileOutcome{FileOutcome::Completed{}};
    }
    // Once the user has interrupted the run, whatever ended the work is the interruption.
    if (!in.interrupt.is_running()) {
        send_event(&events, ProgressEvent::FileAbandoned{id});
        return FileOutcome{FileOutcome::Interrupted{}};
    }
    const AppError& error = work.error();
    const std::string message = app_error_message(error);
    const std::uint64_t ordinal = in.finished.finish_one();
    log_verbose(in.logger, "download", "failed '{}': {}", name, message);
    if (const auto* mismatch = error.get_if<AppError::IntegrityCheck>()) {
        send_event(&events, ProgressEvent::FileFinished{
                                name, FinishOutcome::Md5Mismatch{mismatch->got, mismatch->expected},
                                id, ordinal, in.file_count});
        return FileOutcome{
            FileOutcome::Failed{message, std::pair(mismatch->got, mismatch->expected)}};
    }
    send_event(&events, ProgressEvent::FileFinished{name, FinishOutcome::Failed{message}, id,
                                                    ordinal, in.file_count});
    return FileOutcome{FileOutcome::Failed{message, std::nullopt}};
}

}  // namespace

asio::awaitable<std::pair<FileResult, FileId>> download_file_task(FileTaskInput input) {
    Result<WorkEnd> work = co_await work_on_file(input);
    FileOutcome outcome = report_finish(input, std::move(work));
    // The capacity goes back before the display is shown the scheduler's new state.
    input.permit.reset();
    if (input.scheduler)
        send_event(&input.events,
                   ProgressEvent::SchedulerStatus{scheduler_snapshot(*input.scheduler)});
    co_return std::pair(FileResult{input.file.file.local_path, std::move(outcome)},
                        input.file.index);
}

}  // namespace larkfetch
