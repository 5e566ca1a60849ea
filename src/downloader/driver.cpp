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

// The run's shared context, once the display has started: one scheduler and one limiter for
// the whole run (the limit caps the sum of all transfers, not each file).
std::shared_ptr<const RunContext> start_run(const RunServices& services, std::string root,
                                            const DownloadPlan& plan,
                                            const std::vector<IndexedFile>& queue,
                                            DownloadDisplay& display) {
    const std::uint64_t file_count = plan.files.size();
    auto scheduler = new_scheduler_state();
    ProgressSender events = display.start(
        DownloadStart{build_queue_items(queue), root, file_count, total_known_size(plan.files)},
        scheduler);
    std::shared_ptr<SharedRateLimiter> limiter;
    if (services.config.rate_limit)
        limiter = std::make_shared<SharedRateLimiter>(*services.config.rate_limit,
                                                      std::chrono::steady_clock::now());
    return std::make_shared<const RunContext>(RunContext{
        .sender = services.sender,
        .cookies = services.cookies,
        .config = services.config,
        .interrupt = services.interrupt,
        .logger = services.logger,
        .hash_pool = services.hash_pool,
        .root = std::move(root),
        .file_count = file_count,
        .scheduler = std::move(scheduler),
        .limiter = std::move(limiter),
        .events = std::move(events),
        .live_progress = display.draws_live_progress(),
        .finished = FinishedCounter{},
    });
}

// The queue's files in turn, each admitted against the shared ceiling and given its task; the
// tasks that ended meanwhile are tallied between two admissions. Ends early at an interruption
// (noted in the tally) or at an error that ends the run.
class QueueRun {
  public:
    QueueRun(std::shared_ptr<const RunContext> run, boost::asio::any_io_executor workers)
        : run_(std::move(run)), tasks_(std::move(workers)) {}

    asio::awaitable<Result<void>> admit_all(std::vector<IndexedFile> queue) {
        for (std::size_t p = 0; p < queue.size(); ++p) {
            if (auto reaped = reap_ended(); !reaped)
                co_return reaped;
            auto admitted = co_await admit(p, queue[p]);
            if (!admitted)
                co_return unexpected(std::move(admitted).error());
            if (!*admitted)
                break;  // interrupted before this file
            spawn(std::move(queue[p]), std::move(**admitted));
        }
        co_return Result<void>{};
    }

    // Waits for every task still running.
    asio::awaitable<Result<void>> join_all() {
        while (auto joined = co_await tasks_.join_next()) {
            if (auto taken = take_joined(std::move(*joined), tally_, run_->interrupt); !taken)
                co_return taken;
        }
        co_return Result<void>{};
    }

    void abort_all() { tasks_.abort_all(); }
    DownloadTally& tally() { return tally_; }

  private:
    Result<void> reap_ended() {
        while (auto joined = tasks_.try_join_next()) {
            if (auto taken = take_joined(std::move(*joined), tally_, run_->interrupt); !taken)
                return taken;
        }
        return {};
    }

    // The permit of the file at queue position `p`, or nothing when the run was interrupted
    // before it.
    asio::awaitable<Result<std::optional<SchedulerPermit>>> admit(std::size_t p,
                                                                  const IndexedFile& entry) {
        const InterruptState& interrupt = run_->interrupt;
        auto before = [&] {
            note_interruption(tally_, fmt::format("interrupted before file {}/{} ('{}')", p + 1,
                                                  run_->file_count, entry.file.local_path));
        };
        if (!interrupt.is_running()) {
            before();
            co_return std::nullopt;
        }
        auto permit = co_await admit_file(run_->scheduler, entry.file.size, interrupt);
        if (!permit) {
            if (!interrupt.is_running()) {
                before();
                co_return std::nullopt;
            }
            co_return unexpected(std::move(permit).error());
        }
        co_return std::optional<SchedulerPermit>(std::move(*permit));
    }

    void spawn(IndexedFile entry, SchedulerPermit permit) {
        // What a live display is told costs a look at the scheduler and a parse of the address:
        // made only for one.
        if (const ProgressSender* events = run_->live_events()) {
            send_event(events,
                       ProgressEvent::SchedulerStatus{scheduler_snapshot(*run_->scheduler)});
            send_event(events, ProgressEvent::FileStarted{entry.file.size, entry.file.local_path,
                                                          host_of(entry.file.url), entry.index,
                                                          permit.cost()});
        }
        FileJob job = make_file_job(std::move(entry), run_->file_count, run_->logger);
        tasks_.spawn(download_file_task(run_, std::move(job), std::move(permit)));
    }

    std::shared_ptr<const RunContext> run_;
    DownloadTally tally_;
    TaskSet<TaskOutput> tasks_;
};

// The summary of a run whose tasks have all ended, with its closing log lines.
DownloadSummary close_tally(DownloadTally& tally, const RunContext& run) {
    DownloadSummary& summary = tally.summary;
    if (tally.interrupted) {
        summary.interrupted = true;
        log_verbose(run.logger, "download", "{}",
                    tally.interruption_note.value_or("interrupted by user signal"));
        send_event(&run.events, ProgressEvent::RunInterrupted{});
    }
    std::stable_sort(tally.failures.begin(), tally.failures.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [index, result] : tally.failures)
        summary.failures.push_back(std::move(result));
    log_verbose(run.logger, "summary", "ok={} skipped={} failed={} interrupted={}",
                summary.completed, summary.skipped, summary.failures.size(), summary.interrupted);
    return std::move(summary);
}

// The transfers: the queue, admission, one task per file and the tally. This runs on the
// workers, beside its tasks: a permit a task gives back, the task it admits next and the
// events both send stay on the worker at hand instead of waking another thread for each file.
asio::awaitable<Result<DownloadSummary>> run_queue(const DownloadPlan& plan, std::string root,
                                                   const RunServices& services,
                                                   DownloadDisplay& display) {
    std::vector<IndexedFile> queue = index_planned_files(plan.files);
    sort_queue(queue);
    auto run = start_run(services, std::move(root), plan, queue, display);
    QueueRun tasks(run, services.workers);
    auto ran = co_await tasks.admit_all(std::move(queue));
    if (ran)
        ran = co_await tasks.join_all();
    if (!ran) {
        tasks.abort_all();
        co_await display.finish();
        co_return unexpected(std::move(ran).error());
    }
    DownloadSummary summary = close_tally(tasks.tally(), *run);
    co_await display.finish();
    co_return std::move(summary);
}

}  // namespace

asio::awaitable<Result<DownloadSummary>> download_files(DownloadPlan plan, std::string output_dir,
                                                        RunServices services,
                                                        DownloadDisplay& display) {
    // Checks before any file is transferred. They run in this task: nothing else of the run
    // is going on yet.
    display.checking_disk_space();
    if (auto space = check_disk_space(output_dir, plan.files, services.interrupt); !space) {
        display.checks_failed();
        co_return unexpected(std::move(space).error());
    }
    display.ready(plan.files.size());
    if (!plan.renamed.empty())
        display.sanitized(plan.renamed);
    if (auto clash = check_path_collisions(output_dir, plan.files); !clash)
        co_return unexpected(std::move(clash).error());
    auto root = prepare_output_dir(output_dir);
    if (!root)
        co_return unexpected(std::move(root).error());

    auto transfers =
        asio::co_spawn(services.workers, run_queue(plan, std::move(*root), services, display),
                       asio::use_awaitable);
    co_return co_await std::move(transfers);
}

}  // namespace larkfetch
