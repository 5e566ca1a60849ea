#pragma once
// The retry observer of one file transfer. A 429 or 503 answer is the host asking the whole
// run to slow down, not only this file: the observer halves the concurrency ceiling and extends
// the host cooldown by the wait (also when the retries have run out), and shows the display
// the wait ahead.

#include <memory>

#include "downloader/progress.hpp"
#include "downloader/retry_loop.hpp"
#include "downloader/scheduler.hpp"
#include "platform/logger.hpp"

namespace larkfetch {

class TransferRetryObserver final : public RetryObserver {
  public:
    // `scheduler` and `events` may be null: without them nothing is slowed down or shown.
    TransferRetryObserver(std::shared_ptr<SchedulerState> scheduler, const ProgressSender* events,
                          FileId file_id, VerboseLogger logger);

    void retry_granted(const RetryNotice& notice) override;
    void retries_exhausted(const RetryNotice& notice) override;

  private:
    std::shared_ptr<SchedulerState> scheduler_;
    const ProgressSender* events_;
    FileId file_id_;
    VerboseLogger logger_;
};

}  // namespace larkfetch
