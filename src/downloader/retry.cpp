/*
 * Works out whether a failed request is worth repeating, how long to wait first, and what the user
 * reads when it fails for good. retry_delay tries the server's Retry-After text first, as a number
 * of seconds or as an HTTP date, and falls back to exponential back-off with jitter when that text
 * is absent or unusable. The clock reading and the random source are passed in, so the same inputs
 * give the same delay. The one lasting state is the random generator each thread keeps for itself.
 */
#include "downloader/retry.hpp"

#include <limits>
#include <random>

#include <fmt/format.h>
#include <boost/multiprecision/cpp_int.hpp>

#include "net/http_date.hpp"
#include "utils/config.hpp"
#include "utils/text.hpp"

namespace larkfetch {

namespace {

using std::chrono::nanoseconds;
using u128 = boost::multiprecision::uint128_t;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// --- Delays ----------------------------------------------------------------------------------

bool is_plain_ascii_text(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F)
            return false;
    return true;
}

// The comparison is made in whole seconds before multiplying, so the product can't overflow: past
// the test it is at most the cap. With a cap of 60 s, 61 returns the cap at once and 60 becomes
// 60,000,000,000 ns.
nanoseconds capped_seconds(std::uint64_t seconds, nanoseconds cap) {
    const auto cap_count = static_cast<std::uint64_t>(std::max<std::int64_t>(cap.count(), 0));
    if (seconds > cap_count / kNanosPerSecond)
        return cap;
    return std::min(nanoseconds(static_cast<std::int64_t>(seconds) * kNanosPerSecond), cap);
}

// The time from `now` until `date` (seconds since 1970), zero when the date has passed.
nanoseconds until_date(std::int64_t date, std::chrono::system_clock::time_point now,
                       nanoseconds cap) {
    const auto now_ns = std::chrono::duration_cast<nanoseconds>(now.time_since_epoch()).count();
    std::int64_t now_s = now_ns / kNanosPerSecond, now_frac = now_ns % kNanosPerSecond;
    // Division rounds toward zero, so a clock before 1970 leaves a negative fraction. A time of
    // -0.25 s first splits into 0 and -250,000,000 ns, and becomes -1 s and 750,000,000 ns here.
    if (now_frac < 0) {
        now_s -= 1;
        now_frac += kNanosPerSecond;
    }
    const std::int64_t whole = date - now_s;
    if (whole <= 0)
        return nanoseconds(0);
    // A date far ahead is simply the cap; only a near one is worked out to the nanosecond.
    if (whole > cap.count() / kNanosPerSecond + 1)
        return cap;
    // The date has whole seconds but the clock doesn't: at 100.25 s, a date of 103 gives 3 - 0.25
    // = 2.75 s.
    return std::min(std::chrono::seconds(whole) - nanoseconds(now_frac), cap);
}

// Returns nullopt for text that can't be used, which sends retry_delay to the back-off. Text made
// only of digits is a number of seconds and is never tried as a date; anything else, "-5" or "1.5"
// included, goes to the date parser.
std::optional<RetryDelay> delay_from_retry_after(std::string_view header,
                                                 std::chrono::system_clock::time_point now,
                                                 nanoseconds cap) {
    const auto text = trim_ascii(header, " \t");
    if (text.empty() || !is_plain_ascii_text(text))
        return std::nullopt;
    if (text.find_first_not_of("0123456789") == std::string_view::npos) {
        std::uint64_t seconds = 0;
        for (char c : text) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tests for overflow before the step that would cause it. For 18446744073709551616,
            // one past the 64-bit maximum, the first 19 digits pass; at the last 6 the limit is
            // 1844674407370955160, one less than the value so far, so the cap is returned.
            if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return RetryDelay{cap, kDelayFromRetryAfter};
            seconds = seconds * 10 + digit;
        }
        return RetryDelay{capped_seconds(seconds, cap), kDelayFromRetryAfter};
    }
    const auto date = parse_http_date(text);
    if (!date)
        return std::nullopt;
    return RetryDelay{until_date(*date, now, cap), kDelayFromRetryAfter};
}

// Exponential back-off with equal jitter: the delay lies between half of the exponential value
// and the whole of it, so that many clients turned away at once do not come back together.
nanoseconds backoff_delay(std::uint32_t attempt, const RetryPolicy& policy, std::uint64_t r) {
    // Without a positive base and maximum there is no wait. This also keeps negative counts out of
    // the unsigned casts below.
    if (policy.base_delay <= nanoseconds(0) || policy.max_delay <= nanoseconds(0))
        return nanoseconds(0);
    const auto base = static_cast<std::uint64_t>(policy.base_delay.count());
    const auto max = static_cast<std::uint64_t>(policy.max_delay.count());
    // Retry 1 waits on the base itself, and 0 is treated like 1. With a base of 1 s and a maximum
    // of 60 s, the value d runs 1, 2, 4, 8, 16, 32 and then stays at 60.
    const std::uint32_t e = attempt == 0 ? 0 : attempt - 1;
    std::uint64_t d = max;
    // base < 2^63, so base * 2^e fits in 128 bits for every e below 65; beyond that (and up to
    // the cut-off at 128) the product is past any maximum anyway.
    if (e < 65) {
        const u128 product = u128(base) << e;
        if (product < u128(max))
            d = static_cast<std::uint64_t>(product);
    }
    // s takes what the halving of d rounds off, so h + s is exactly d even when d is odd. For d =
    // 4 s, r = 0 gives 2 s and the largest r gives the full 4 s. s is below 2^63 and r below 2^64,
    // so their product fits in 128 bits.
    const std::uint64_t h = d / 2, s = d - h;
    const u128 scaled = u128(s) * r / u128(std::numeric_limits<std::uint64_t>::max());
    return nanoseconds(static_cast<std::int64_t>(h + static_cast<std::uint64_t>(scaled)));
}

// An empty result means there is nothing to add, and classify_http_status then prints the bare
// status. For 401 and 403 the hint depends on whether cookies were sent; for 408, 429 and the 5xx
// range it appears only once the retries are used up.
std::string status_explanation(std::uint16_t status, bool cookies_supplied,
                               bool retries_exhausted) {
    switch (status) {
        case 429:
            if (retries_exhausted)
                return fmt::format("{} remained rate-limited after retries; please retry later",
                                   kServiceHost);
            return {};
        case 403:
            return cookies_supplied
                       ? "access restricted (lending-only item or account access limit)"
                       : "access restricted (login, lending-only, or restricted item); try "
                         "supplying cookies with -b/--cookies";
        case 404:
            return fmt::format(
                "item or file not found on {} (it may have been removed, dark, or renamed)",
                kServiceHost);
        case 401:
            return cookies_supplied ? "authentication required; supplied session/cookies may have "
                                      "expired or be invalid"
                                    : "authentication required; supply cookies with -b/--cookies";
        default:
            if ((status == 408 || (status >= 500 && status <= 599)) && retries_exhausted)
                return fmt::format("{} remained unavailable after retries; please retry later",
                                   kServiceHost);
            return {};
    }
}

double as_seconds(nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

std::uint64_t thread_random_u64() {
    // Each thread seeds its own generator on its first call, so calls from several threads need no
    // lock.
    thread_local std::mt19937_64 generator = [] {
        // The default device may be the processor's own generator; the seed is to come from
        // the operating system's (getrandom).
        std::random_device device("getentropy");
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return generator();
}

bool is_retryable_status(std::uint16_t status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

bool is_retryable_error(const HttpClientError& error) {
    using Kind = HttpClientError::Kind;
    // These two kinds are refused before any status is looked at. After that, an error with a
    // status is judged by it, and one without is repeated.
    if (error.kind == Kind::Builder || error.kind == Kind::Redirect)
        return false;
    if (error.status)
        return is_retryable_status(*error.status);
    return true;
}

RetryDelay retry_delay(std::uint32_t attempt, std::optional<std::string_view> retry_after,
                       std::chrono::system_clock::time_point now, const RetryPolicy& policy,
                       const RandomSource& random) {
    // A usable server value is returned without drawing a random number, and base_delay and
    // max_delay don't apply to it. "0" or a date already past therefore means no wait at all, not
    // a back-off.
    if (retry_after)
        if (auto from_server = delay_from_retry_after(*retry_after, now, policy.retry_after_cap))
            return *from_server;
    return RetryDelay{backoff_delay(attempt, policy, random()), kDelayFromBackoff};
}

AppError classify_http_status(std::uint16_t status, bool cookies_supplied, bool retries_exhausted) {
    const auto explanation = status_explanation(status, cookies_supplied, retries_exhausted);
    if (explanation.empty())
        return AppError::Network{fmt::format("HTTP error {}", status_text(status))};
    return AppError::Network{fmt::format("HTTP error {}: {}", status_text(status), explanation)};
}

std::string http_status_reason(std::uint16_t status) {
    return fmt::format("HTTP {}", status_text(status));
}

std::string retry_attempt_message(std::uint32_t attempt, std::uint32_t max_retries,
                                  std::string_view address, std::string_view reason,
                                  std::chrono::nanoseconds delay, std::string_view label) {
    // The wait is rounded to two decimals for display only: 1.5 s reads "1.50s", and 4 ms reads
    // "0.00s".
    return fmt::format("attempt {}/{} for {} after {}; waiting {:.2f}s ({})", attempt, max_retries,
                       address, reason, as_seconds(delay), label);
}

}  // namespace larkfetch
