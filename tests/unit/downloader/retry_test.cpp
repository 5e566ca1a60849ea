/*
 * Checks the rules behind a retry: how long to wait, which failures qualify, and how statuses and
 * log lines are worded. retry_delay takes the clock and the random source as arguments, so nearly
 * all its delays are compared exactly. A usable Retry-After header decides the delay, and
 * otherwise an exponential back-off with jitter does; both are capped by the policy's maximum. The
 * returned label tells which of the two was used.
 */
#include "downloader/retry.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// The largest draw takes the jitter to the top of its range, and 0 takes it to the bottom.
constexpr std::uint64_t kMaxRandom = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kSunday1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// The sum is in nanoseconds. The system clock may tick more coarsely, and that conversion needs an
// explicit cast, which truncates.
std::chrono::system_clock::time_point at_unix(std::int64_t seconds, nanoseconds extra = 0ns) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(seconds) + extra));
}

// Each call returns the same number, so the result does not depend on how many draws are made.
RandomSource fixed(std::uint64_t r) {
    return [r] { return r; };
}

// Covers plain seconds and the three HTTP date forms. Values beyond the maximum become 60 s: the
// date one hour later is 3630 s away, and digits too large for 64 bits are capped as well instead
// of being rejected. A date in the past gives 0 s. Blanks around a number are ignored, but signs,
// fractions and inner spaces make the header unusable.
TEST(RetryAfterTest, SecondsAndDatesWinOverBackoff) {
    // 30 s before the date in the header, and a random draw of 0 so that a fallback to the
    // computed back-off shows as exactly 0.5 s.
    const auto now = at_unix(kSunday1994 - 30);
    struct Case {
        std::string header;
        nanoseconds delay;
        std::string_view label;
    } cases[] = {
        {"120", 60s, kDelayFromRetryAfter},
        {"5", 5s, kDelayFromRetryAfter},
        {"0", 0s, kDelayFromRetryAfter},
        {" \t7 \t", 7s, kDelayFromRetryAfter},
        {std::string(30, '9'), 60s, kDelayFromRetryAfter},
        {"18446744073709551616", 60s, kDelayFromRetryAfter},  // 2^64
        {"Sun, 06 Nov 1994 08:49:37 GMT", 30s, kDelayFromRetryAfter},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 30s, kDelayFromRetryAfter},
        {"Sun Nov  6 08:49:37 1994", 30s, kDelayFromRetryAfter},
        {"Sun, 06 Nov 1994 08:48:00 GMT", 0s, kDelayFromRetryAfter},  // in the past
        {"Sun, 06 Nov 1994 09:49:37 GMT", 60s, kDelayFromRetryAfter},
        // Not usable: computed back-off.
        {"", 500ms, kDelayFromBackoff},
        {" \t ", 500ms, kDelayFromBackoff},
        {"+5", 500ms, kDelayFromBackoff},
        {"-5", 500ms, kDelayFromBackoff},
        {"5.0", 500ms, kDelayFromBackoff},
        {"1 2", 500ms, kDelayFromBackoff},
        {"5\x01", 500ms, kDelayFromBackoff},
        {"\xd9\xa5", 500ms, kDelayFromBackoff},                       // an Arabic-Indic digit
        {"Mon, 06 Nov 1994 08:49:37 GMT", 500ms, kDelayFromBackoff},  // wrong weekday
        {"soon", 500ms, kDelayFromBackoff},
    };
    for (const auto& c : cases) {
        // Attempt 1 has a back-off range of 0.5 s to 1 s, and the draw of 0 picks its lower end.
        const auto got = retry_delay(1, c.header, now, RetryPolicy{}, fixed(0));
        EXPECT_EQ(got.delay, c.delay) << '"' << c.header << '"';
        EXPECT_EQ(got.label, c.label) << '"' << c.header << '"';
    }
}

TEST(RetryAfterTest, DateDelayCountsFromTheExactClock) {
    const auto now = at_unix(kSunday1994 - 10, 250ms);
    EXPECT_EQ(retry_delay(1, "Sun, 06 Nov 1994 08:49:37 GMT", now, RetryPolicy{}, fixed(0)).delay,
              9750ms);
    // The same second as the date, a little later: already passed.
    EXPECT_EQ(retry_delay(1, "Sun, 06 Nov 1994 08:49:37 GMT", at_unix(kSunday1994, 1ns),
                          RetryPolicy{}, fixed(0))
                  .delay,
              0s);
}

// The full delay is 1 s, doubled for each attempt after the first and capped at 60 s. Half of it
// is fixed and the draw adds a share of the other half. Attempt 3 has a full delay of 4 s and so
// waits 2 s to 4 s; a draw of 2^63 at attempt 1 gives 0.5 s + 0.25 s. The cap comes before the
// halving: attempt 7 starts at 30 s, not 32 s.
TEST(BackoffTest, ExponentialWithEqualJitter) {
    const auto now = at_unix(0);
    struct Case {
        std::uint32_t attempt;
        std::uint64_t random;
        nanoseconds delay;
    } cases[] = {
        {0, 0, 500ms},
        {0, kMaxRandom, 1s},  // attempts 0 and 1 start alike
        {1, 0, 500ms},
        {1, kMaxRandom, 1s},
        {1, 1ull << 63, 750ms},
        {2, 0, 1s},
        {2, kMaxRandom, 2s},
        {3, 0, 2s},
        {3, kMaxRandom, 4s},
        {6, kMaxRandom, 32s},
        {7, 0, 30s},  // 64 s is capped
        {7, kMaxRandom, 60s},
        {200, 0, 30s},
        {200, kMaxRandom, 60s},
        {std::numeric_limits<std::uint32_t>::max(), kMaxRandom, 60s},
    };
    for (const auto& c : cases) {
        const auto got = retry_delay(c.attempt, std::nullopt, now, RetryPolicy{}, fixed(c.random));
        EXPECT_EQ(got.delay, c.delay) << "attempt " << c.attempt << " r " << c.random;
        EXPECT_EQ(got.label, kDelayFromBackoff);
    }
}

// A zero base or a zero maximum makes the wait zero even with the largest draw, where attempt 3
// would otherwise wait 4 s. The label still says back-off.
TEST(BackoffTest, ZeroAndHugeSettings) {
    const auto now = at_unix(0);
    RetryPolicy no_base;
    no_base.base_delay = 0s;
    EXPECT_EQ(retry_delay(3, std::nullopt, now, no_base, fixed(kMaxRandom)).delay, 0s);
    RetryPolicy no_max;
    no_max.max_delay = 0s;
    EXPECT_EQ(retry_delay(3, std::nullopt, now, no_max, fixed(kMaxRandom)).delay, 0s);
    EXPECT_EQ(retry_delay(3, std::nullopt, now, no_max, fixed(kMaxRandom)).label,
              kDelayFromBackoff);

    // A base whose doubling leaves 64 bits must still come out as the maximum, not wrap.
    RetryPolicy huge;
    huge.base_delay = nanoseconds(std::numeric_limits<std::int64_t>::max());
    huge.max_delay = nanoseconds(std::numeric_limits<std::int64_t>::max());
    // The maximum is 2^63 - 1, an odd number, so its two halves differ by one nanosecond. The
    // largest draw must still add up to the exact maximum.
    EXPECT_EQ(retry_delay(2, std::nullopt, now, huge, fixed(kMaxRandom)).delay, huge.max_delay);
    EXPECT_EQ(retry_delay(64, std::nullopt, now, huge, fixed(0)).delay, huge.max_delay / 2);
}

// No random source is passed, so the default one draws. The value is unknown, and the test repeats
// the call and checks the range for attempt 3.
TEST(BackoffTest, ThreadSourceStaysInRange) {
    for (int k = 0; k < 100; ++k) {
        const auto d = retry_delay(3, std::nullopt, at_unix(0), RetryPolicy{}).delay;
        EXPECT_GE(d, 2s);
        EXPECT_LE(d, 4s);
    }
}

// The kind comes first: a Builder error stays final even with status 503. For kind Other a status
// decides if there is one, so 404 is final while no status at all is retryable.
TEST(RetryableTest, ClientErrorsAndStatuses) {
    using Kind = HttpClientError::Kind;
    struct Case {
        Kind kind;
        std::optional<std::uint16_t> status;
        bool retryable;
    } cases[] = {
        {Kind::Builder, std::nullopt, false},
        {Kind::Redirect, std::nullopt, false},
        {Kind::Connect, std::nullopt, true},
        {Kind::Timeout, std::nullopt, true},
        {Kind::Body, std::nullopt, true},
        {Kind::Other, std::nullopt, true},
        {Kind::Other, 408, true},
        {Kind::Other, 429, true},
        {Kind::Other, 500, true},
        {Kind::Other, 599, true},
        {Kind::Other, 404, false},
        {Kind::Other, 600, false},
        {Kind::Other, 499, false},
        {Kind::Builder, 503, false},
    };
    // In the failure text a status of 0 means that none was set.
    for (const auto& c : cases)
        EXPECT_EQ(is_retryable_error(HttpClientError{c.kind, c.status, "x"}), c.retryable)
            << static_cast<int>(c.kind) << " " << c.status.value_or(0);
    // Retryable are 408, 429 and the range 500 to 599; the values just outside it, 499 and 600,
    // are not.
    for (std::uint16_t s : {408, 429, 500, 503, 599})
        EXPECT_TRUE(is_retryable_status(s)) << s;
    for (std::uint16_t s : {200, 304, 404, 407, 418, 499, 600})
        EXPECT_FALSE(is_retryable_status(s)) << s;
}

// Cookies change the advice for 401 and 403: without them the text suggests supplying some.
// Exhausted retries add a hint for 408, 429 and 503, but not for 418, which is not retried in the
// first place. 599 has no registered name and gets a placeholder.
TEST(ClassifyTest, StatusMessages) {
    struct Case {
        std::uint16_t status;
        bool cookies, exhausted;
        std::string text;
    } cases[] = {
        {403, false, false,
         "HTTP error 403 Forbidden: access restricted (login, lending-only, or restricted item); "
         "try supplying cookies with -b/--cookies"},
        {403, true, true,
         "HTTP error 403 Forbidden: access restricted (lending-only item or account access "
         "limit)"},
        {401, true, false,
         "HTTP error 401 Unauthorized: authentication required; supplied session/cookies may "
         "have expired or be invalid"},
        {401, false, true,
         "HTTP error 401 Unauthorized: authentication required; supply cookies with "
         "-b/--cookies"},
        {404, false, false,
         "HTTP error 404 Not Found: item or file not found on archive.org (it may have been "
         "removed, dark, or renamed)"},
        {404, true, true,
         "HTTP error 404 Not Found: item or file not found on archive.org (it may have been "
         "removed, dark, or renamed)"},
        {429, false, false, "HTTP error 429 Too Many Requests"},
        {429, true, true,
         "HTTP error 429 Too Many Requests: archive.org remained rate-limited after retries; "
         "please retry later"},
        {503, false, false, "HTTP error 503 Service Unavailable"},
        {503, false, true,
         "HTTP error 503 Service Unavailable: archive.org remained unavailable after retries; "
         "please retry later"},
        {408, true, true,
         "HTTP error 408 Request Timeout: archive.org remained unavailable after retries; please "
         "retry later"},
        {418, false, true, "HTTP error 418 I'm a teapot"},
        {599, false, false, "HTTP error 599 <unknown status code>"},
    };
    // The table leaves out the "Network error: " prefix, which app_error_message puts before each
    // of these texts.
    for (const auto& c : cases)
        EXPECT_EQ(app_error_message(classify_http_status(c.status, c.cookies, c.exhausted)),
                  "Network error: " + c.text)
            << c.status;
}

// The address is printed as it is passed in, here with its credentials already replaced. Delays
// are shown in seconds with two decimals, so 1'234'567'891 ns reads 1.23s.
TEST(RetryMessagesTest, AttemptLine) {
    EXPECT_EQ(
        retry_attempt_message(1, 3, "https://<redacted>@archive.org/download/abc/abc_files.xml",
                              http_status_reason(503), 5s, kDelayFromRetryAfter),
        "attempt 1/3 for https://<redacted>@archive.org/download/abc/abc_files.xml after "
        "HTTP 503 Service Unavailable; waiting 5.00s (retry-after)");
    EXPECT_EQ(retry_attempt_message(2, 3, "https://archive.org/x", "Connection failed: refused",
                                    1'234'567'891ns, kDelayFromBackoff),
              "attempt 2/3 for https://archive.org/x after Connection failed: refused; waiting "
              "1.23s (backoff)");
}

}  // namespace
}  // namespace larkfetch
