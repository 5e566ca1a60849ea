#pragma once
// Retry policy: which failures are worth repeating, how long to wait before the next attempt,
// and the message a request gets when it fails for good. Nothing here waits or keeps state; the
// attempt loop that uses it is in retry_loop.hpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"

namespace larkfetch {

struct RetryPolicy {
    std::chrono::nanoseconds base_delay = std::chrono::seconds(1);
    std::chrono::nanoseconds max_delay = std::chrono::seconds(60);
    std::chrono::nanoseconds retry_after_cap = std::chrono::seconds(60);
    // Retries after the first request: a request is sent at most max_retries + 1 times.
    std::uint32_t max_retries = 3;
};

// Where a delay came from; shown in diagnostic lines.
inline constexpr std::string_view kDelayFromRetryAfter = "retry-after";
inline constexpr std::string_view kDelayFromBackoff = "backoff";

inline constexpr std::string_view kRetryLogTarget = "retry";

struct RetryDelay {
    std::chrono::nanoseconds delay{0};
    std::string_view label;  // kDelayFromRetryAfter or kDelayFromBackoff
};

// A source of uniformly distributed 64-bit values.
using RandomSource = std::function<std::uint64_t()>;

// The per-thread generator: seeded once per thread from the operating system, every 64-bit
// value possible. Not for secrets.
std::uint64_t thread_random_u64();

// Whether a failure of the HTTP client while sending a request or reading its body is worth
// repeating.
bool is_retryable_error(const HttpClientError& error);
// The statuses worth repeating: 408, 429 and 500 to 599.
bool is_retryable_status(std::uint16_t status);

// The wait before retry number `attempt` (the caller's counter plus one). `retry_after` is the
// Retry-After header's text when the response had one that reads as text; a usable value wins
// over the computed back-off and is capped by the policy's retry_after_cap. `now` is the wall
// clock, read just before the call.
RetryDelay retry_delay(std::uint32_t attempt, std::optional<std::string_view> retry_after,
                       std::chrono::system_clock::time_point now, const RetryPolicy& policy,
                       const RandomSource& random = thread_random_u64);

// The Network error a request ends with when a status response is its final answer.
// `retries_exhausted` is true when the status was retryable and every retry has been used.
AppError classify_http_status(std::uint16_t status, bool cookies_supplied, bool retries_exhausted);

// The retry reason for a status response: "HTTP 503 Service Unavailable".
std::string http_status_reason(std::uint16_t status);

// The diagnostic line announcing a retry (target kRetryLogTarget); `address` is already free of
// credentials.
std::string retry_attempt_message(std::uint32_t attempt, std::uint32_t max_retries,
                                  std::string_view address, std::string_view reason,
                                  std::chrono::nanoseconds delay, std::string_view label);

}  // namespace larkfetch
