/*
 * Feeds date strings to parse_http_date and compares the result with Unix seconds, or with nullopt
 * where the text must be refused. Three accepted spellings name the same second, which shows that
 * the forms agree.
 */
#include "net/http_date.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

constexpr std::int64_t kSunday1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// The two impossible February dates carry the weekday of the day they would roll over to: 31 Feb
// 2026 would be Tuesday 3 March, and 29 Feb 2025 Saturday 1 March. A weekday check alone would let
// them through, so the day must be checked against the month's length. The row with "Mon" is a
// real date that fails on its weekday alone.
TEST(HttpDateTest, StrictForms) {
    struct Case {
        std::string_view text;
        // Zero is a valid result, the epoch itself, so refusal needs an empty optional.
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kSunday1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kSunday1994},
        {"Sun Nov  6 08:49:37 1994", kSunday1994},
        {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Thursday, 01-Jan-70 00:00:00 GMT", 0},          // 70 is 1970
        {"Tuesday, 01-Jan-69 00:00:00 GMT", 3124224000},  // 69 is 2069
        // Refused.
        {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},  // before 1970
        {"Tue, 31 Feb 2026 00:00:00 GMT", std::nullopt},
        {"Sat, 29 Feb 2025 00:00:00 GMT", std::nullopt},  // not a leap year
        {"Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"sun, 06 nov 1994 08:49:37 GMT", std::nullopt},  // names are case-sensitive
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun Nov 06 08:49:37 1994", kSunday1994},  // asctime allows two digits too
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},  // RFC 850 wants the long day name
        {"1994-11-06T08:49:37Z", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_http_date(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace larkfetch
