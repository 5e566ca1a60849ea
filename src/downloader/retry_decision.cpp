/*
 * Passes a host's 429 or 503 on to the shared scheduler and to the progress display. Both observer
 * methods filter the failure through backpressure_status, throttle the host by the notice's delay,
 * publish a snapshot and log the change of ceiling. They differ in that only a granted retry also
 * reports the file as waiting.
 */
#include "downloader/retry_decision.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace larkfetch {
namespace {

constexpr std::string_view kSchedulerTarget = "scheduler";

double seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

// The status of a 429 or 503 answer, the host's own "slow down"; none for any other failure.
std::optional<std::uint16_t> backpressure_status(const AttemptFailure& failure) {
    // get_if gives null when the failure is not a status answer, so transport and body errors end
    // here too. A 500 may be retried but does not slow the run.
    const auto* s = std::get_if<AttemptFailure::Status>(&failure.value);
    if (s == nullptr || (s->status != 429 && s->status != 503))
        return std::nullopt;
    return s->status;
}

}  // namespace

TransferRetryObserver::TransferRetryObserver(std::shared_ptr<SchedulerState> scheduler,
                                             const ProgressSender* events, FileId file_id,
                                             VerboseLogger logger)
    : scheduler_(std::move(scheduler)),
      events_(events),
      file_id_(file_id),
      logger_(std::move(logger)) {}

void TransferRetryObserver::retry_granted(const RetryNotice& notice) {
    const auto status = backpressure_status(notice.failure);
    if (!status)
        return;
    // Stays empty without a scheduler; the file's wait is still shown then, but there is no
    // ceiling to log.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> change;
    if (scheduler_) {
        // The throttling comes before the snapshot, so that the event carries the lowered ceiling.
        change = throttle_host(*scheduler_, notice.wait.delay);
        send_event(events_, ProgressEvent::SchedulerStatus{scheduler_snapshot(*scheduler_)});
    }
    // The display shows the wait only for the host's own "slow down" answers.
    send_event(events_, ProgressEvent::FileStatus{std::nullopt, notice.wait.delay, file_id_,
                                                  std::pair<std::uint32_t, std::uint32_t>{
                                                      notice.attempt, notice.max_retries},
                                                  FilePhase::RetryWait});
    if (change)
        log_verbose(logger_, kSchedulerTarget,
                    "backpressure after HTTP {}: ceiling {}->{}, cooldown {:.2f}s ({})",
                    status_text(*status), change->first, change->second, seconds(notice.wait.delay),
                    notice.wait.label);
}

// No file status is sent, because this file has no wait ahead of it. Without a scheduler nothing
// remains to be done.
void TransferRetryObserver::retries_exhausted(const RetryNotice& notice) {
    const auto status = backpressure_status(notice.failure);
    if (!status || !scheduler_)
        return;
    // The delay the next retry would have had still holds back the rest of the run.
    const auto [before, after] = throttle_host(*scheduler_, notice.wait.delay);
    send_event(events_, ProgressEvent::SchedulerStatus{scheduler_snapshot(*scheduler_)});
    log_verbose(logger_, kSchedulerTarget,
                "backpressure after HTTP {} (retries exhausted): ceiling {}->{}, cooldown "
                "{:.2f}s ({})",
                status_text(*status), before, after, seconds(notice.wait.delay), notice.wait.label);
}

}  // namespace larkfetch
