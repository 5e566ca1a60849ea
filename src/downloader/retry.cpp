/*
 * Turns a failure into a verdict, a wait and a text. For the wait, retry_delay first offers the
 * Retry-After text to delay_from_retry_after, which reads it as a count of seconds or passes it to
 * parse_http_date; only when neither reading works does backoff_delay compute a jittered value
 * from the attempt number. The date readers check shape alone and fill a DateFields, and
 * to_unix_seconds then checks the ranges and the weekday. All waits are held to a cap from the
 * RetryPolicy, with the arithmetic ordered so that huge input cannot overflow. The one lasting
 * state is the random generator of each thread.
 */
#include "downloader/retry.hpp"

#include <array>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <boost/multiprecision/cpp_int.hpp>

#include "utils/config.hpp"
#include "utils/text.hpp"

namespace larkfetch {

namespace {

using std::chrono::nanoseconds;
using u128 = boost::multiprecision::uint128_t;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// --- HTTP-date -------------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day is the last day of its year and shifts no
    // later month; January and February therefore belong to the year before.
    y -= m <= 2;
    // Division rounds toward zero, so the 399 makes it round down for negative years and keeps yoe
    // within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March on hold 31+30+31+30+31 = 153 days, and the rounding of (153 * k + 2)
    // / 5 gives the days before month k. For November k is 8 and the result 245, so 6 November is
    // day 250.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 400 * 365 + 97 = 146097 days, and the last constant moves day zero from 1
    // March of year 0 to 1970-01-01. For 1994-11-06: era 4, yoe 394, doe 144155, so 584388 +
    // 144155 - 719468 = 9075.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap_year(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table unchecked; read_month gives no other
// value.
unsigned days_in_month(int y, unsigned m) {
    static constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30,
                                                      31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// Reads the fixed-shape pieces of a date from left to right; every read must match exactly.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : text_(text) {}

    // The position moves only on a match, so a failed read can be followed by another try at the
    // same place. It also never passes the end of the text, which substr would answer with an
    // exception.
    bool literal(std::string_view s) {
        if (text_.substr(pos_, s.size()) != s)
            return false;
        pos_ += s.size();
        return true;
    }
    // Exactly `count` ASCII digits.
    std::optional<int> digits(std::size_t count) {
        // The length is tested before any character is read, and a sign or a space counts as a
        // mismatch. A partial match leaves the position where it was.
        if (pos_ + count > text_.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const char c = text_[pos_ + k];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    // The index of the name that stands here (names are case-sensitive).
    template <std::size_t N>
    std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
        for (std::size_t k = 0; k < N; ++k)
            if (literal(names[k]))
                return static_cast<unsigned>(k);
        return std::nullopt;
    }
    bool at_end() const { return pos_ == text_.size(); }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct DateFields {
    unsigned weekday = 0;  // 0 is Sunday
    int year = 0;
    unsigned month = 0;  // 1 to 12
    int day = 0, hour = 0, minute = 0, second = 0;
};

// "08:49:37"
bool read_time_of_day(DateReader& r, DateFields& f) {
    auto h = r.digits(2);
    if (!h || !r.literal(":"))
        return false;
    auto m = r.digits(2);
    if (!m || !r.literal(":"))
        return false;
    auto s = r.digits(2);
    if (!s)
        return false;
    f.hour = *h;
    f.minute = *m;
    f.second = *s;
    return true;
}

bool read_month(DateReader& r, DateFields& f) {
    auto m = r.name(kMonthNames);
    if (!m)
        return false;
    f.month = *m + 1;
    return true;
}

// The two forms that name the zone: "{day-name}, {DD}{sep}{Mon}{sep}{year} {hh:mm:ss} GMT".
template <std::size_t N>
std::optional<DateFields> read_gmt_date(std::string_view text,
                                        const std::array<std::string_view, N>& day_names,
                                        std::string_view separator, std::size_t year_digits) {
    // Only the shape is checked here: a day of 99 passes and is refused later by to_unix_seconds.
    // at_end makes trailing text a mismatch.
    DateReader r(text);
    DateFields f;
    auto wd = r.name(day_names);
    if (!wd || !r.literal(", "))
        return std::nullopt;
    f.weekday = *wd;
    auto day = r.digits(2);
    if (!day || !r.literal(separator) || !read_month(r, f) || !r.literal(separator))
        return std::nullopt;
    auto year = r.digits(year_digits);
    if (!year || !r.literal(" ") || !read_time_of_day(r, f) || !r.literal(" GMT") || !r.at_end())
        return std::nullopt;
    f.day = *day;
    f.year = *year;
    return f;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<DateFields> read_imf_fixdate(std::string_view text) {
    return read_gmt_date(text, kDayNames, " ", 4);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<DateFields> read_rfc850_date(std::string_view text) {
    auto f = read_gmt_date(text, kLongDayNames, "-", 2);
    // Two-digit years: 70 to 99 are the 1900s, everything below is this century.
    if (f)
        f->year += f->year < 70 ? 2000 : 1900;
    return f;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<DateFields> read_asctime_date(std::string_view text) {
    DateReader r(text);
    DateFields f;
    auto wd = r.name(kDayNames);
    if (!wd || !r.literal(" ") || !read_month(r, f) || !r.literal(" "))
        return std::nullopt;
    f.weekday = *wd;
    // This form pads a one-digit day with a space. After the separating space, a second one means
    // a single digit follows ("Nov  6"); otherwise two digits must stand here ("Nov 16").
    std::optional<int> day = r.literal(" ") ? r.digits(1) : r.digits(2);
    if (!day || !r.literal(" ") || !read_time_of_day(r, f) || !r.literal(" "))
        return std::nullopt;
    auto year = r.digits(4);
    if (!year || !r.at_end())
        return std::nullopt;
    f.day = *day;
    f.year = *year;
    return f;
}

std::optional<std::int64_t> to_unix_seconds(const DateFields& f) {
    // The ranges come before the day count, which relies on them. A leap second written as 60 is
    // refused too.
    if (f.year < 1970 || f.year > 9999 || f.day < 1 ||
        f.day > static_cast<int>(days_in_month(f.year, f.month)) || f.hour > 23 || f.minute > 59 ||
        f.second > 59)
        return std::nullopt;
    const std::int64_t days = days_from_civil(f.year, f.month, static_cast<unsigned>(f.day));
    // 1970-01-01 was a Thursday.
    if (static_cast<unsigned>((days + 4) % 7) != f.weekday)
        return std::nullopt;
    // Continuing with 1994-11-06 08:49:37: day 9075 gives (9075 + 4) % 7 = 0, a Sunday, and 9075 *
    // 86400 + 31777 = 784111777.
    return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

// --- Delays ----------------------------------------------------------------------------------

bool is_plain_ascii_text(std::string_view text) {
    // The loop variable is unsigned so that bytes from 0x80 up compare as large values, not
    // negative ones. Tabs inside the text are refused as well.
    for (unsigned char c : text)
        if (c < 0x20 || c >= 0x7F)
            return false;
    return true;
}

// The comparison is made in whole seconds before multiplying, so a count near 2^64 returns the cap
// instead of overflowing. With a cap of 60 s, 45 gives 45 s and 61 gives the cap.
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
    // For a clock before 1970 the remainder is negative; borrowing one second keeps now_frac
    // within 0 to 999,999,999 and now_s rounded down.
    if (now_frac < 0) {
        now_s -= 1;
        now_frac += kNanosPerSecond;
    }
    // Whole seconds are compared first because the nanoseconds until a date in year 9999 do not
    // fit in 64 bits. The extra second in the cap test matters for a fractional cap: with 60.5 s,
    // 61 whole seconds less 0.75 s is 60.25 s, still under the cap. At 100.25 s, a date of 103
    // gives 3 - 0.25 = 2.75 s.
    const std::int64_t whole = date - now_s;
    if (whole <= 0)
        return nanoseconds(0);
    // A date far ahead is simply the cap; only a near one is worked out to the nanosecond.
    if (whole > cap.count() / kNanosPerSecond + 1)
        return cap;
    return std::min(std::chrono::seconds(whole) - nanoseconds(now_frac), cap);
}

// nullopt means the header is unusable and the caller falls back to the back-off. A zero is a
// usable answer: "0" or a date in the past means no wait at all. "1.5" and "-5" are neither all
// digits nor a date, so they give nullopt.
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
            // Tests whether the next digit would overflow 64 bits. Such a number is still a valid
            // request for a long wait, so it yields the cap and not nullopt.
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
    // A zero or negative setting turns waiting off. The test also has to precede the casts below,
    // which would turn a negative count into a huge one.
    if (policy.base_delay <= nanoseconds(0) || policy.max_delay <= nanoseconds(0))
        return nanoseconds(0);
    const auto base = static_cast<std::uint64_t>(policy.base_delay.count());
    const auto max = static_cast<std::uint64_t>(policy.max_delay.count());
    // Attempts count from 1, so the first retry uses the base itself; 0 is treated like 1. With a
    // base of 1 s and a maximum of 60 s, attempt 3 gives d = 4 s, while attempt 7 would give 64 s
    // and stays at 60 s.
    const std::uint32_t e = attempt == 0 ? 0 : attempt - 1;
    std::uint64_t d = max;
    // base < 2^63, so base * 2^e fits in 128 bits for every e below 65; beyond that (and up to
    // the cut-off at 128) the product is past any maximum anyway.
    if (e < 65) {
        const u128 product = u128(base) << e;
        if (product < u128(max))
            d = static_cast<std::uint64_t>(product);
    }
    // Taking s as the remainder, not as a second half, keeps the odd nanosecond, so the largest r
    // gives exactly d.
    const std::uint64_t h = d / 2, s = d - h;
    // The product needs up to 127 bits, hence the wide type. For d = 4 s, r = 0 gives 2 s, a
    // middling r about 3 s and the largest r 4 s.
    const u128 scaled = u128(s) * r / u128(std::numeric_limits<std::uint64_t>::max());
    return nanoseconds(static_cast<std::int64_t>(h + static_cast<std::uint64_t>(scaled)));
}

// An empty result means there is nothing to add, and classify_http_status then prints the bare
// status. The cookie flag changes only the wording for 401 and 403; the texts for 408, 429 and 5xx
// claim that retries were made, so they need retries_exhausted.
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
    // Being thread_local, the generator needs no lock; the lambda runs on a thread's first call
    // and later calls only advance the state.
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

// The kind is tested before the status, so Builder and Redirect errors are final even if they
// carry a retryable status. An error without a status, where no answer decides the matter, is
// repeated.
bool is_retryable_error(const HttpClientError& error) {
    using Kind = HttpClientError::Kind;
    if (error.kind == Kind::Builder || error.kind == Kind::Redirect)
        return false;
    if (error.status)
        return is_retryable_status(*error.status);
    return true;
}

// The first reader whose shape fits has the last word: if to_unix_seconds then refuses the fields,
// the other forms are not tried. No text fits two forms, since they already differ right after the
// day name.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
    for (auto read : {read_imf_fixdate, read_rfc850_date, read_asctime_date})
        if (auto fields = read(text))
            return to_unix_seconds(*fields);
    return std::nullopt;
}

RetryDelay retry_delay(std::uint32_t attempt, std::optional<std::string_view> retry_after,
                       std::chrono::system_clock::time_point now, const RetryPolicy& policy,
                       const RandomSource& random) {
    // The random source is called only when the header gives no delay, so a fixed source in a
    // caller is not consumed by server-set waits.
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
    return fmt::format("attempt {}/{} for {} after {}; waiting {:.2f}s ({})", attempt, max_retries,
                       address, reason, as_seconds(delay), label);
}

}  // namespace larkfetch
