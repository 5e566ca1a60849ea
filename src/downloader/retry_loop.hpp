#pragma once
// The one attempt loop of the program's requests: the metadata request and every file
// transfer make an attempt, and on a failure that may pass, write the "retry" line, wait
// (Retry-After or back-off, ended at once by a Ctrl+C) and try again, up to the policy's
// limit. What else a retry means to the caller (a status line, progress events, slowing the
// run down) is the caller's observer's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "downloader/retry.hpp"
#include "errors.hpp"
#include "platform/logger.hpp"
#include "runtime/interrupt.hpp"

namespace larkfetch {

// What went wrong in one attempt, when it may pass. Client errors are already stripped of the
// request address, so their texts name no address.
struct AttemptFailure {
    // The request could not be sent or no response arrived.
    struct Transport {
        HttpClientError error;
    };
    // A retryable status (408, 429, 500 to 599) with its Retry-After text when it had a
    // readable one.
    struct Status {
        std::uint16_t status = 0;
        std::optional<std::string> retry_after;
    };
    // The error that ended a body being streamed to disk.
    struct MidStream {
        AppError error;
    };
    // The client failed while a body was read into memory.
    struct BodyRead {
        HttpClientError error;
    };
    using Value = std::variant<Transport, Status, MidStream, BodyRead>;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> AttemptFailure(T&& v)
        : value(std::forward<T>(v)) {}

    Value value;
};

// How an attempt that did not succeed ended: a failure the loop may retry, or a final error.
using AttemptError = std::variant<AttemptFailure, AppError>;
template <typename T>
using AttemptResult = Expected<T, AttemptError>;

// What the loop tells its observer.
struct RetryNotice {
    const AttemptFailure& failure;
    // The number of the retry just granted (from 1); on exhaustion, the retries made.
    std::uint32_t attempt = 0;
    std::uint32_t max_retries = 0;
    // The wait ahead; on exhaustion, the wait the next retry would have had.
    RetryDelay wait;
    // The failure in a few words, as the "retry" line gives it.
    std::string_view reason;
};

// Told of every retry and of the end of the retries, before the loop's own line is written.
class RetryObserver {
  public:
    // A retry was granted; the wait begins after this returns.
    virtual void retry_granted(const RetryNotice& notice) = 0;
    // Retries are exhausted; the request gives up without waiting.
    virtual void retries_exhausted(const RetryNotice& notice) = 0;

  protected:
    ~RetryObserver() = default;
};

// Everything the loop reads besides the failures.
struct RetryContext {
    RetryPolicy policy;
    std::string address;  // the request's own address, free of credentials
    bool cookies_supplied = false;
    InterruptState interrupt;
    VerboseLogger logger;
    RetryObserver* observer = nullptr;  // may be null
    RandomSource random = thread_random_u64;
};

enum class RetryDecision { Retry, GiveUp };

// One failed attempt. Retry: the counter was raised and the wait is over. GiveUp: retries are
// exhausted and nothing was waited (the counter unchanged). Fails with interrupted_error() when
// the run was interrupted before or during the wait; the counter keeps its raised value then.
boost::asio::awaitable<Result<RetryDecision>> retry_after_failure(AttemptFailure failure,
                                                                  std::uint32_t& attempts,
                                                                  RetryContext context);

// Whether a failure is worth another attempt at all (retries left or not).
bool is_retryable(const AttemptFailure& failure);

// The error a request ends with when it gives up on `failure`: the converted client error, the
// status's explanation (with retries exhausted when the status was a retryable one), or the
// body's own error.
AppError give_up_error(AttemptFailure failure, bool cookies_supplied);

// Makes attempts until one yields a value or a final error, or a failure is not retried.
// `attempt` is called with no arguments for every attempt and returns an awaitable of
// AttemptResult<T>.
template <typename T, typename Attempt>
boost::asio::awaitable<Result<T>> run_with_retries(Attempt attempt, RetryContext context) {
    std::uint32_t attempts = 0;
    for (;;) {
        AttemptResult<T> outcome = co_await attempt();
        if (outcome)
            co_return std::move(*outcome);
        AttemptError error = std::move(outcome).error();
        if (auto* final_error = std::get_if<AppError>(&error))
            co_return unexpected(std::move(*final_error));
        AttemptFailure& failure = std::get<AttemptFailure>(error);
        if (is_retryable(failure)) {
            auto decision = co_await retry_after_failure(failure, attempts, context);
            if (!decision)
                co_return unexpected(std::move(decision).error());
            if (*decision == RetryDecision::Retry)
                continue;
        }
        co_return unexpected(give_up_error(std::move(failure), context.cookies_supplied));
    }
}

}  // namespace larkfetch
