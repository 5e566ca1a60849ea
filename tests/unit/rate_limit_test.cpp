/*
 * Rate strings go through parse_limit_rate, and the tests compare either the resulting bytes per
 * second or the exact reason for refusal. The first table holds accepted spellings up to the
 * 64-bit limit, the second holds refused ones. Because the reasons are compared word for word, the
 * second table also fixes which check wins when an input breaks several rules.
 */
#include "rate_limit.hpp"

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

TEST(RateLimitTest, AcceptedValues) {
    // Units are powers of 1024, so 500K is 500 * 1024 = 512000. 17179869183G is (2^34 - 1) * 2^30
    // = 2^64 - 2^30, the largest whole G that fits; one more gives exactly 2^64 and is refused in
    // the table below.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"500K", 512000},
        {"2M", 2097152},
        {"1G", 1073741824},
        {"1024", 1024},
        {"1b", 1},
        {"1k", 1024},
        {"1kb", 1024},
        {"1Kb", 1024},
        {"1kB", 1024},
        {"0001K", 1024},
        {"000000000000000000000000001K", 1024},
        {"18446744073709551615", 18446744073709551615ULL},
        {"17179869183G", 18446744072635809792ULL},
        {"17592186044415M", 18446744073708503040ULL},
        {"18014398509481983K", 18446744073709550592ULL},
    };
    for (const auto& [in, want] : cases) {
        auto got = parse_limit_rate(in);
        ASSERT_TRUE(got) << in;
        EXPECT_EQ(got->bytes_per_second(), want) << in;
    }
}

TEST(RateLimitTest, RefusedValuesCarryInputAndReason) {
    const std::string sign = "rate must be a positive integer without a sign";
    const std::string decimal = "decimal values are not supported; use a whole number";
    const std::string no_digits =
        "expected a positive integer with an optional unit suffix (B, K, KB, M, MB, G, GB)";
    const std::string too_big = "rate exceeds maximum supported value";
    const std::string zero = "rate must be greater than zero";
    const std::string space = "rate must not contain whitespace";
    auto unit = [](std::string s) {
        return "unknown unit suffix '" + s + "'; expected B, K, KB, M, MB, G, or GB";
    };
    // The suffix is judged before the value: "0Q" and "99999999999999999999X" both report the
    // unit, not zero or overflow. White space includes non-ASCII blanks such as U+00A0 and U+3000.
    const std::pair<std::string, std::string> cases[] = {
        {"", "rate must not be empty"},
        {"5 K", space},
        {" 5K", space},
        {"1\n", space},
        {"1\u00A0K", space},
        {"1\u3000", space},
        {"1\u200BK", unit("\u200BK")},  // zero-width space is not white space
        {"1\x1f", unit("\x1f")},
        {"+5", sign},
        {"-1", sign},
        {".5", decimal},
        {"1.5M", decimal},
        {"5.", decimal},
        {"1,5", unit(",5")},
        {"K", no_digits},
        {"KB", no_digits},
        {"MB", no_digits},
        {"\uFF11K", no_digits},  // fullwidth digit one
        {"5MiB", unit("MiB")},
        {"10Q", unit("Q")},
        {"1\u212A", unit("\u212A")},  // KELVIN SIGN is not K
        {"0", zero},
        {"000", zero},
        {"0K", zero},
        {"0Q", unit("Q")},
        {"18446744073709551616", too_big},
        {"99999999999999999999X", unit("X")},
        {"17179869184G", too_big},
        {"17592186044416M", too_big},
        {"18014398509481984K", too_big},
    };
    for (const auto& [in, reason] : cases) {
        auto got = parse_limit_rate(in);
        ASSERT_FALSE(got) << in;
        const auto* e = got.error().get_if<AppError::InvalidRateLimit>();
        // get_if gives null for any other kind of error, so the test must stop here before `e` is
        // dereferenced.
        ASSERT_NE(e, nullptr);
        // The error keeps the input exactly as given, with its blanks and line breaks, as in " 5K"
        // or "1\n".
        EXPECT_EQ(e->input, in);
        EXPECT_EQ(e->reason, reason) << in;
    }
    EXPECT_EQ(app_error_message(parse_limit_rate("").error()),
              "Invalid rate limit '': rate must not be empty");
}

}  // namespace
}  // namespace larkfetch
