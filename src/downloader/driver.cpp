/*
 * Turns a DownloadPlan into a DownloadSummary in two stages. download_files makes its checks one
 * after another in the caller's coroutine, and a failure there ends the run before a task exists.
 * run_queue then walks the sorted queue on the workers: it collects finished tasks, waits for a
 * permit, announces the file and spawns a task that takes the permit along. Results reach one
 * DownloadTally through take_joined, and only the queue coroutine touches it. An interruption
 * stops admission but still joins the spawned tasks, while a task that ends abnormally in an
 * uninterrupted run aborts the rest.
 */
#include "downloader/driver.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "downloader/collision.hpp"
#include "downloader/directories.hpp"
#include "downloader/disk_space.hpp"
#include "downloader/limiter.hpp"
#include "runtime/task_set.hpp"
#include "url/redact.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

using TaskOutput = std::pair<FileResult, FileId>;

// Files of unknown size count as 0, so the total is a lower bound when one is present: sizes 100,
// unknown and 50 give 150.
std::uint64_t total_known_size(const std::vector<PlannedFile>& files) {
    std::uint64_t total = 0;
    for (const PlannedFile& f : files)
        total = saturating_add(total, f.size.value_or(0));
    return total;
}

std::optional<std::string> host_of(const std::string& address) {
    auto url = Url::parse(address);
    return url ? url_host(*url) : std::nullopt;
}

AppError worker_failed(const JoinError& error) {
    return AppError::Network{fmt::format("Download worker task failed: {}", error.text)};
}

// One ended task. A task that ended abnormally while the run goes on ends the run; after an
// interruption it is one more file the interruption stopped.
Result<void> take_joined(JoinResult<TaskOutput> joined, DownloadTally& tally,
                         const InterruptState& interrupt) {
    // A task that returned normally lands here even when its file failed; that failure goes into
    // the tally and does not end the run.
    if (joined) {
        tally_file_result(std::move(*joined), tally);
        return {};
    }
    if (interrupt.is_running())
        return unexpected(worker_failed(joined.error()));
    tally.interrupted = true;
    return {};
}

// The first note wins; later calls only set the flag again, since several tasks can report the
// same interruption.
void note_interruption(DownloadTally& tally, std::string note) {
    tally.interrupted = true;
    if (!tally.interruption_note)
        tally.interruption_note = std::move(note);
}

}  // namespace

// Past the first test both sizes are present or both absent, which is why reading *sb needs only
// the check of sa. Sizes 5, unknown and 3 at indexes 0, 1 and 2 queue as 2, 0, 1.
bool queue_order(const IndexedFile& a, const IndexedFile& b) {
    const auto& sa = a.file.size;
    const auto& sb = b.file.size;
    if (sa.has_value() != sb.has_value())
        return sa.has_value();
    if (sa && *sa != *sb)
        return *sa < *sb;
    return a.index < b.index;
}

// The id is the position in the plan and travels with the copy, so failures can be put back into
// plan order after sorting has changed the queue.
std::vector<IndexedFile> index_planned_files(const std::vector<PlannedFile>& files) {
    std::vector<IndexedFile> out;
    out.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        out.push_back(IndexedFile{FileId(i), files[i]});
    return out;
}

void sort_queue(std::vector<IndexedFile>& files) {
    std::stable_sort(files.begin(), files.end(), queue_order);
}

// Copies sizes and paths out, because run_queue later moves the entries themselves into tasks.
std::vector<QueueItem> build_queue_items(const std::vector<IndexedFile>& sorted) {
    std::vector<QueueItem> items;
    items.reserve(sorted.size());
    for (const IndexedFile& f : sorted)
        items.push_back(QueueItem{f.file.size, f.file.local_path, size_weight(f.file.size)});
    return items;
}

void tally_file_result(std::pair<FileResult, FileId> result, DownloadTally& tally) {
    auto& [file, index] = result;
    std::visit(
        [&](const auto& outcome) {
            using T = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<T, FileOutcome::Completed>)
                ++tally.summary.completed;
            else if constexpr (std::is_same_v<T, FileOutcome::Skipped>)
                ++tally.summary.skipped;
            else if constexpr (std::is_same_v<T, FileOutcome::Interrupted>)
                note_interruption(tally,
                                  fmt::format("interrupted while downloading '{}'", file.name));
        },
        file.outcome.value);
    // Done after the visit, since moving the file out would move the very outcome being visited.
    // The pair is turned round to put the index first for the later sort.
    if (std::holds_alternative<FileOutcome::Failed>(file.outcome.value))
        tally.failures.emplace_back(index, std::move(file));
}

namespace {

// The transfers: the queue, admission, one task per file and the tally. This runs on the
// workers, beside its tasks: a permit a task gives back, the task it admits next and the
// events both send stay on the worker at hand instead of waking another thread for each file.
asio::awaitable<Result<DownloadSummary>> run_queue(const DownloadPlan& plan, std::string root,
                                                   const DriverContext& context,
                                                   DownloadDisplay& display) {
    const InterruptState& interrupt = context.interrupt;
    const VerboseLogger& logger = context.logger;
    const std::uint64_t file_count = plan.files.size();

    std::vector<IndexedFile> queue = index_planned_files(plan.files);
    sort_queue(queue);
    auto scheduler = new_scheduler_state();
    const ProgressSender events = display.start(
        DownloadStart{build_queue_items(queue), root, file_count, total_known_size(plan.files)},
        scheduler);
    // One limiter for the whole run: the limit caps the sum of all transfers, not each file.
    std::shared_ptr<SharedRateLimiter> limiter;
    if (context.config.rate_limit)
        limiter = std::make_shared<SharedRateLimiter>(*context.config.rate_limit,
                                                      std::chrono::steady_clock::now());
    FinishedCounter finished;
    DownloadTally tally;
    TaskSet<TaskOutput> tasks(context.workers);

    // Captures by reference, so it has to be awaited while this frame is alive, as its uses below
    // do.
    auto fail_run = [&](AppError error) -> asio::awaitable<Result<DownloadSummary>> {
        tasks.abort_all();
        co_await display.finish();
        co_return unexpected(std::move(error));
    };

    for (std::size_t p = 0; p < queue.size(); ++p) {
        IndexedFile& entry = queue[p];
        // Takes only tasks that have already ended, without waiting, so an abnormal end stops the
        // run before another file is admitted.
        while (auto joined = tasks.try_join_next()) {
            if (auto taken = take_joined(std::move(*joined), tally, interrupt); !taken)
                co_return co_await fail_run(std::move(taken).error());
        }
        // Built up front because two places below can need it; for the first of three files it
        // begins "interrupted before file 1/3".
        const std::string before_note = fmt::format("interrupted before file {}/{} ('{}')", p + 1,
                                                    file_count, entry.file.local_path);
        if (!interrupt.is_running()) {
            note_interruption(tally, before_note);
            break;
        }
        auto permit = co_await admit_file(scheduler, entry.file.size, interrupt);
        // The run can be interrupted during the wait for a permit, so a missing permit counts as
        // an error only while the run still goes on.
        if (!permit) {
            if (!interrupt.is_running()) {
                note_interruption(tally, before_note);
                break;
            }
            co_return co_await fail_run(std::move(permit).error());
        }
        send_event(&events, ProgressEvent::SchedulerStatus{scheduler_snapshot(*scheduler)});
        // Sent before the spawn, so that the start is announced ahead of the task's own events,
        // and while entry and permit still hold their values.
        send_event(&events, ProgressEvent::FileStarted{entry.file.size, entry.file.local_path,
                                                       host_of(entry.file.url), entry.index,
                                                       permit->cost()});
        VerboseLogger task_logger =
            file_count >= 2 ? logger_with_context(logger, entry.file.local_path) : logger;
        std::optional<SchedulerPermit> held;
        held.emplace(std::move(*permit));
        tasks.spawn(download_file_task(FileTaskInput{
            std::move(entry), file_count, context.config, logger, std::move(task_logger), root,
            std::move(held), context.client, interrupt, scheduler, finished, events,
            context.cookies, limiter, context.hash_pool}));
    }

    // Also reached after a break: files already under way are waited for, so their results still
    // count in an interrupted run.
    while (auto joined = co_await tasks.join_next()) {
        if (auto taken = take_joined(std::move(*joined), tally, interrupt); !taken)
            co_return co_await fail_run(std::move(taken).error());
    }

    DownloadSummary& summary = tally.summary;
    if (tally.interrupted) {
        summary.interrupted = true;
        log_verbose(logger, "download", "{}",
                    tally.interruption_note.value_or("interrupted by user signal"));
        send_event(&events, ProgressEvent::RunInterrupted{});
    }
    // Arrival order depends on which transfer ends first; failures arriving with indexes 4 and 1
    // are reported as 1, 4.
    std::stable_sort(tally.failures.begin(), tally.failures.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, result] : tally.failures)
        summary.failures.push_back(std::move(result));
    log_verbose(logger, "summary", "ok={} skipped={} failed={} interrupted={}", summary.completed,
                summary.skipped, summary.failures.size(), summary.interrupted);
    co_await display.finish();
    co_return std::move(summary);
}

}  // namespace

asio::awaitable<Result<DownloadSummary>> download_files(DownloadPlan plan, std::string output_dir,
                                                        DriverContext context,
                                                        DownloadDisplay& display) {
    // Checks before any file is transferred. They run in this task: nothing else of the run
    // is going on yet.
    display.checking_disk_space();
    if (auto space = check_disk_space(output_dir, plan.files, context.interrupt); !space) {
        display.checks_failed();
        co_return unexpected(std::move(space).error());
    }
    display.ready(plan.files.size());
    if (!plan.renamed.empty())
        display.sanitized(plan.renamed);
    // Comes before prepare_output_dir, so a clash ends the run before that step has touched the
    // output directory.
    if (auto clash = check_path_collisions(output_dir, plan.files); !clash)
        co_return unexpected(std::move(clash).error());
    auto root = prepare_output_dir(output_dir);
    if (!root)
        co_return unexpected(std::move(root).error());

    // run_queue takes plan and context by reference. Both live in this coroutine's frame, which
    // stays suspended at the co_await below until the queue has ended.
    auto transfers = asio::co_spawn(
        context.workers, run_queue(plan, std::move(*root), context, display), asio::use_awaitable);
    co_return co_await std::move(transfers);
}

}  // namespace larkfetch
