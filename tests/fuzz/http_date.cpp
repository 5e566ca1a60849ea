// Retry-After values and HTTP dates. A date that parses is a real calendar date from 1970 to
// 9999, reads back as the same second when written as an IMF-fixdate, and a date in that form
// is accepted only as it is written. The wait taken from any Retry-After stays within the cap.

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "downloader/retry.hpp"
#include "fuzz_support.hpp"
#include "net/http_date.hpp"

namespace {

std::string imf_fixdate(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_days day{days(seconds / 86400)};
    const year_month_day date{day};
    const weekday wd{day};
    const std::int64_t rest = seconds % 86400;
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[wd.c_encoding()],
                       static_cast<unsigned>(date.day()),
                       kMonths[static_cast<unsigned>(date.month()) - 1],
                       static_cast<int>(date.year()), rest / 3600, rest / 60 % 60, rest % 60);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    const std::string_view text = fuzz::as_text(data, size);
    if (const auto seconds = parse_http_date(text)) {
        // 253402300799 is 9999-12-31 23:59:59.
        fuzz::check(*seconds >= 0 && *seconds <= 253'402'300'799,
                    "a parsed date lies from 1970 to 9999", text);
        const std::string written = imf_fixdate(*seconds);
        fuzz::check(parse_http_date(written) == seconds, "a parsed date reads back the same",
                    written);
        if (text.size() == written.size() && text.ends_with(" GMT") && text[3] == ',')
            fuzz::check(strncasecmp(text.data(), written.data(), text.size()) == 0,
                        "an IMF-fixdate is accepted only as it is written", written);
    }

    RetryPolicy policy;
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'717'000'000));
    const auto delay = retry_delay(1, text, now, policy, [] { return std::uint64_t{0x9e3779b9}; });
    fuzz::check(delay.delay >= std::chrono::nanoseconds::zero(), "a wait is never negative", text);
    fuzz::check(delay.delay <= std::max(policy.retry_after_cap, policy.max_delay),
                "a wait stays within the cap", text);
    return 0;
}
