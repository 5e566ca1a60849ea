#pragma once
// The retry decision of one file transfer: after a failed attempt, retry (after the wait) or
// give up, slowing the whole run down when the host said 429 or 503.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "downloader/retry.hpp"
#include "downloader/scheduler.hpp"
#include "errors.hpp"
#include "runtime/interrupt.hpp"
#include "platform/logger.hpp"
#include "downloader/progress.hpp"

namespace larkfetch {

// What went wrong in one attempt.
struct AttemptFailure {
    // A retryable client error, already stripped of the request address.
    struct Transport {
        HttpClientError error;
    };
    // A retryable status (408, 429, 500 to 599) with its Retry-After text when it had a
    // readable one.
    struct Status {
        std::uint16_t status = 0;
        std::optional<std::string> retry_after;
    };
    // The error that ended the response body.
    struct MidStream {
        AppError error;
    };
    using Value = std::variant<Transport, Status, MidStream>;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> AttemptFailure(T&& v)
        : value(std::forward<T>(v)) {}

    Value value;
};

enum class RetryDecision { Retry, GiveUp };

// Everything of the transfer that the decision reads besides the failure.
struct RetryContext {
    RetryPolicy policy;
    std::string address;  // the file's download address, free of credentials
    InterruptState interrupt;
    VerboseLogger logger;
    std::shared_ptr<SchedulerState> scheduler;  // may be null
    const ProgressSender* events = nullptr;     // may be null
    std::uint64_t file_id = 0;
    RandomSource random = thread_random_u64;
};

// Retry: the counter was raised and the wait is over. GiveUp: retries are exhausted and
// nothing was waited (the counter unchanged). Fails with interrupted_error() when the run was
// interrupted before or during the wait; the counter keeps its raised value then.
boost::asio::awaitable<Result<RetryDecision>> retry_after_failure(AttemptFailure failure,
                                                                  std::uint32_t& attempts,
                                                                  RetryContext context);

}  // namespace larkfetch
