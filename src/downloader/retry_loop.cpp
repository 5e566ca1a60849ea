/*
 * Decides what follows a failed attempt: retry_after_failure either gives up, or counts a retry,
 * tells the observer, logs a line and sleeps. The attempt count belongs to the caller and is
 * passed by reference, so it carries over from one failure to the next. The other functions sort
 * an AttemptFailure by its kind, to judge whether it may be repeated, to word it for the log, or
 * to turn it into the final error.
 */
#include "downloader/retry_loop.hpp"

#include <chrono>

#include <fmt/format.h>

#include "runtime/wait.hpp"

namespace larkfetch {

namespace {

// The view points into the failure's own string, so the failure has to outlive it.
std::optional<std::string_view> retry_after_of(const AttemptFailure& failure) {
    const auto* s = std::get_if<AttemptFailure::Status>(&failure.value);
    if (s == nullptr || !s->retry_after)
        return std::nullopt;
    return std::string_view(*s->retry_after);
}

// Joins several lambdas into one visitor for std::visit. Where a lambda names the exact type it
// wins over a generic one, so the generic lambda takes only the kinds left over.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The failure in a few words, for the "retry" line and the observer.
std::string retry_reason(const AttemptFailure& failure) {
    return std::visit(
        Overloaded{
            [](const AttemptFailure::Status& f) { return http_status_reason(f.status); },
            [](const AttemptFailure::MidStream& f) {
                return fmt::format("mid-stream error ({})", app_error_message(f.error));
            },
            [](const auto& f) { return f.error.text; },
        },
        failure.value);
}

// What the "exhausted" line says after the address.
std::string exhausted_suffix(const AttemptFailure& failure) {
    // With no generic lambda here, a new kind of failure won't compile until it is given a
    // wording. Each text brings its own leading space or colon, because the log line appends it
    // straight to the address.
    return std::visit(
        Overloaded{
            [](const AttemptFailure::Transport& f) { return fmt::format(": {}", f.error.text); },
            [](const AttemptFailure::Status& f) {
                return fmt::format(" after HTTP {}", status_text(f.status));
            },
            [](const AttemptFailure::MidStream& f) {
                return fmt::format(" mid-stream: {}", app_error_message(f.error));
            },
            [](const AttemptFailure::BodyRead& f) {
                return fmt::format(" reading body: {}", f.error.text);
            },
        },
        failure.value);
}

}  // namespace

bool is_retryable(const AttemptFailure& failure) {
    return std::visit(
        Overloaded{
            [](const AttemptFailure::Status& f) { return is_retryable_status(f.status); },
            [](const AttemptFailure::MidStream&) { return true; },
            [](const auto& f) { return is_retryable_error(f.error); },
        },
        failure.value);
}

// Takes the failure by value so that the stored error can be moved out instead of copied.
AppError give_up_error(AttemptFailure failure, bool cookies_supplied) {
    return std::visit(Overloaded{
                          [&](AttemptFailure::Status& f) {
                              // Only a retryable status gets here after its retries: the others are
                              // given up at once, with nothing exhausted.
                              return classify_http_status(f.status, cookies_supplied,
                                                          is_retryable_status(f.status));
                          },
                          [](AttemptFailure::MidStream& f) { return std::move(f.error); },
                          [](auto& f) { return from_http_error(std::move(f.error)); },
                      },
                      failure.value);
}

// Doesn't ask whether the failure is retryable; that is for is_retryable, before the call. The
// failure is held by value across the sleep, but `attempts` is a reference and must stay alive
// until the coroutine ends.
boost::asio::awaitable<Result<RetryDecision>> retry_after_failure(AttemptFailure failure,
                                                                  std::uint32_t& attempts,
                                                                  RetryContext ctx) {
    const std::uint32_t max = ctx.policy.max_retries;
    const std::string reason = retry_reason(failure);
    // With a maximum of 3, counts 0, 1 and 2 are granted a retry and 3 gives up; a maximum of 0
    // gives up on the first failure.
    if (attempts >= max) {
        // No retry follows, yet the wait is still worked out, as the observer is handed it. The
        // count stays as it is; only the calculation uses the next number.
        const RetryDelay next =
            retry_delay(attempts + 1, retry_after_of(failure), std::chrono::system_clock::now(),
                        ctx.policy, ctx.random);
        if (ctx.observer)
            ctx.observer->retries_exhausted(RetryNotice{failure, attempts, max, next, reason});
        LARKFETCH_LOG_VERBOSE(ctx.logger, kRetryLogTarget, "exhausted ({}/{}) for {}{}", attempts,
                              max, ctx.address, exhausted_suffix(failure));
        co_return RetryDecision::GiveUp;
    }

    const std::uint32_t attempt = ++attempts;
    const RetryDelay wait = retry_delay(attempt, retry_after_of(failure),
                                        std::chrono::system_clock::now(), ctx.policy, ctx.random);
    // The observer hears of the wait before it begins, so it can act on it while this request
    // sleeps.
    if (ctx.observer)
        ctx.observer->retry_granted(RetryNotice{failure, attempt, max, wait, reason});
    LARKFETCH_LOG_VERBOSE(
        ctx.logger, kRetryLogTarget, "{}",
        retry_attempt_message(attempt, max, ctx.address, reason, wait.delay, wait.label));

    // An interrupt during the wait comes back as an error, not as GiveUp, and the retry stays
    // counted.
    auto slept = co_await interruptible_sleep(wait.delay, ctx.interrupt);
    if (!slept)
        co_return unexpected(from_interrupted(slept.error()));
    co_return RetryDecision::Retry;
}

}  // namespace larkfetch
