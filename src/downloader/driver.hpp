#pragma once
// The body of download mode: checks before the first byte (free space, sanitised names,
// collisions, the output directory), the queue with small files first, admission against the
// shared concurrency ceiling, one task per file, and the tally of their results.
//
// What the user sees is the display's business: the driver tells it when each phase begins
// through DownloadDisplay, and reports the files through the progress events.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cookie.hpp"
#include "downloader/progress.hpp"
#include "downloader/records.hpp"
#include "downloader/run_context.hpp"
#include "downloader/sanitized_report.hpp"
#include "downloader/scheduler.hpp"
#include "downloader/task.hpp"
#include "errors.hpp"
#include "net/http_client.hpp"
#include "platform/logger.hpp"
#include "runtime/interrupt.hpp"
#include "selection/plan.hpp"

namespace larkfetch {

struct DownloadSummary {
    std::vector<FileResult> failures;  // in ascending plan index
    std::uint64_t completed = 0;
    std::uint64_t skipped = 0;
    bool interrupted = false;
};

// What the driver tells the display as it starts the run.
struct DownloadStart {
    std::vector<QueueItem> queue;  // in queue order
    std::string root;              // the canonical output root
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;  // the sum of the known sizes
};

class DownloadDisplay {
  public:
    // The free-space check begins.
    virtual void checking_disk_space() = 0;
    // The free-space check failed; the run ends before anything is shown.
    virtual void checks_failed() = 0;
    // The free-space check passed for `file_count` files.
    virtual void ready(std::uint64_t file_count) = 0;
    // The names sanitising changed, for the log and the user; not called when none changed.
    virtual void sanitized(const RenamedFiles& renamed) = 0;
    // Starts the progress display; the sender is cloned into every task.
    virtual ProgressSender start(const DownloadStart& start,
                                 std::shared_ptr<SchedulerState> scheduler) = 0;
    // After start: whether the display draws each file's live progress (its transfer, its
    // hashing, the scheduler's state) as the dashboard does. Plain lines show only how each
    // file ended, and the run then sends only the events they need.
    virtual bool draws_live_progress() const { return true; }
    // Ends the progress display and waits until it has printed everything.
    virtual boost::asio::awaitable<void> finish() = 0;

  protected:
    ~DownloadDisplay() = default;
};

// Known sizes first, ascending; unknown sizes last; ties by plan index.
bool queue_order(const IndexedFile& a, const IndexedFile& b);
std::vector<IndexedFile> index_planned_files(const std::vector<PlannedFile>& files);
void sort_queue(std::vector<IndexedFile>& files);
std::vector<QueueItem> build_queue_items(const std::vector<IndexedFile>& sorted);

// The run's running tally, kept while results arrive.
struct DownloadTally {
    DownloadSummary summary;
    std::vector<std::pair<FileId, FileResult>> failures;  // in arrival order
    bool interrupted = false;
    std::optional<std::string> interruption_note;  // the first sign of an interruption
};
void tally_file_result(std::pair<FileResult, FileId> result, DownloadTally& tally);

// Runs download mode over `plan` into `output_dir` (already prepared by the caller). The checks
// run in the caller's task; the queue then runs on the workers until the run ends. Errors are
// the set-up failures, and the failure of a task that ended abnormally; failed files are in
// the summary.
boost::asio::awaitable<Result<DownloadSummary>> download_files(DownloadPlan plan,
                                                               std::string output_dir,
                                                               RunServices services,
                                                               DownloadDisplay& display);

}  // namespace larkfetch
