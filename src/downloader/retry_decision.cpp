#include "downloader/retry_decision.hpp"

#include <chrono>

#include <fmt/format.h>

#include "runtime/event_channel.hpp"
#include "runtime/sleep.hpp"

namespace larkfetch {
namespace {

constexpr std::string_view kSchedulerTarget = "scheduler";

double seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

// Only the host's own "slow down" answers hold back the whole run.
bool is_backpressure(const AttemptFailure& failure) {
    const auto* s = std::get_if<AttemptFailure::Status>(&failure.value);
    return s != nullptr && (s->status == 429 || s->status == 503);
}

std::optional<std::string_view> retry_after_of(const AttemptFailure& failure) {
    const auto* s = std::get_if<AttemptFailure::Status>(&failure.value);
    if (s == nullptr || !s->retry_after)
        return std::nullopt;
    return std::string_view(*s->retry_after);
}

std::uint16_t status_of(const AttemptFailure& failure) {
    return std::get<AttemptFailure::Status>(failure.value).status;
}

// Lowers the ceiling and extends the cooldown, tells the display and returns the
// (before, after) pair for the log line.
std::pair<std::uint64_t, std::uint64_t> throttle_and_report(const RetryContext& ctx,
                                                            std::chrono::nanoseconds delay) {
    const auto change = throttle_host(*ctx.scheduler, delay);
    send_event(ctx.events, ProgressEvent::SchedulerStatus{scheduler_snapshot(*ctx.scheduler)});
    return change;
}

std::string exhausted_suffix(const AttemptFailure& failure) {
    return std::visit(
        [](const auto& f) -> std::string {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, AttemptFailure::Status>)
                return fmt::format(" after HTTP {}", status_text(f.status));
            else if constexpr (std::is_same_v<F, AttemptFailure::MidStream>)
                return fmt::format(" mid-stream: {}", app_error_message(f.error));
            else
                return fmt::format(": {}", f.error.text);
        },
        failure.value);
}

std::string retry_reason(const AttemptFailure& failure) {
    return std::visit(
        [](const auto& f) -> std::string {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, AttemptFailure::Status>)
                return http_status_reason(f.status);
            else if constexpr (std::is_same_v<F, AttemptFailure::MidStream>)
                return fmt::format("mid-stream error ({})", app_error_message(f.error));
            else
                return f.error.text;
        },
        failure.value);
}

void give_up(const AttemptFailure& failure, std::uint32_t attempts, const RetryContext& ctx) {
    if (is_backpressure(failure) && ctx.scheduler) {
        // The delay the next retry would have had still holds back the rest of the run.
        const RetryDelay next =
            retry_delay(attempts + 1, retry_after_of(failure), std::chrono::system_clock::now(),
                        ctx.policy, ctx.random);
        const auto [before, after] = throttle_and_report(ctx, next.delay);
        log_verbose(ctx.logger, kSchedulerTarget,
                    "backpressure after HTTP {} (retries exhausted): ceiling {}->{}, cooldown "
                    "{:.2f}s ({})",
                    status_text(status_of(failure)), before, after, seconds(next.delay),
                    next.label);
    }
    LARKFETCH_LOG_VERBOSE(ctx.logger, kRetryLogTarget, "exhausted ({}/{}) for {}{}", attempts,
                          ctx.policy.max_retries, ctx.address, exhausted_suffix(failure));
}

}  // namespace

boost::asio::awaitable<Result<RetryDecision>> retry_after_failure(AttemptFailure failure,
                                                                  std::uint32_t& attempts,
                                                                  RetryContext ctx) {
    if (attempts >= ctx.policy.max_retries) {
        give_up(failure, attempts, ctx);
        co_return RetryDecision::GiveUp;
    }

    const std::uint32_t attempt = ++attempts;
    const RetryDelay wait = retry_delay(attempt, retry_after_of(failure),
                                        std::chrono::system_clock::now(), ctx.policy, ctx.random);
    if (is_backpressure(failure)) {
        std::optional<std::pair<std::uint64_t, std::uint64_t>> change;
        if (ctx.scheduler)
            change = throttle_and_report(ctx, wait.delay);
        // The display shows the wait only for the host's own "slow down" answers.
        send_event(ctx.events, ProgressEvent::FileStatus{std::nullopt, wait.delay, ctx.file_id,
                                                         std::pair<std::uint32_t, std::uint32_t>{
                                                             attempt, ctx.policy.max_retries},
                                                         FilePhase::RetryWait});
        if (change)
            log_verbose(ctx.logger, kSchedulerTarget,
                        "backpressure after HTTP {}: ceiling {}->{}, cooldown {:.2f}s ({})",
                        status_text(status_of(failure)), change->first, change->second,
                        seconds(wait.delay), wait.label);
    }
    LARKFETCH_LOG_VERBOSE(ctx.logger, kRetryLogTarget, "{}",
                          retry_attempt_message(attempt, ctx.policy.max_retries, ctx.address,
                                                retry_reason(failure), wait.delay, wait.label));

    Result<void> slept = co_await backoff_sleep(wait.delay, ctx.interrupt);
    if (!slept)
        co_return unexpected(std::move(slept).error());
    co_return RetryDecision::Retry;
}

}  // namespace larkfetch
