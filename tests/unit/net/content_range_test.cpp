/*
 * Two tables of inputs pin down how parse_content_range and parse_decimal_u64 read a Content-Range
 * value and a bare decimal number. Each row pairs an input with its exact result, and std::nullopt
 * stands for refusal, so accepted and refused spellings go through the same equality check. The
 * rows share no state, and a mismatch is reported with its input while the loop goes on.
 */
#include "net/content_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace larkfetch {
namespace {

using Satisfied = ContentRange::Satisfied;
using Unsatisfied = ContentRange::Unsatisfied;

TEST(ContentRangeTest, AcceptsOnlyWellFormedConsistentByteRanges) {
    struct Case {
        // The optional lets a row tell a missing header from an empty one; both are refused.
        std::optional<std::string> header;
        std::optional<ContentRange> want;
    };
    // Leading zeros are still decimal, so "007-008/0010" gives 7, 8 and 10. The row with the
    // largest numbers uses 2^64 - 2 as start and end, the highest position that leaves room for a
    // larger total, 2^64 - 1.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"bytes 0-99/100", ContentRange{Satisfied{0, 99, 100}}},
        {"bytes 100-199/*", ContentRange{Satisfied{100, 199, std::nullopt}}},
        {"bytes */100", ContentRange{Unsatisfied{100}}},
        {"bytes */0", ContentRange{Unsatisfied{0}}},
        {"  BYTES 0-0/1 \t", ContentRange{Satisfied{0, 0, 1}}},
        {"Bytes 007-008/0010", ContentRange{Satisfied{7, 8, 10}}},
        {"bytes 18446744073709551614-18446744073709551614/18446744073709551615",
         ContentRange{
             Satisfied{18446744073709551614ull, 18446744073709551614ull, 18446744073709551615ull}}},
        // The unit and its single space.
        {"", std::nullopt},
        {"bytes", std::nullopt},
        {"bytes  0-99/100", std::nullopt},
        {"bytes=0-1/2", std::nullopt},
        {"items 0-1/2", std::nullopt},
        {"bytesx 0-1/2", std::nullopt},
        // Structure: the first "-" and the first "/" split; nothing inside is trimmed.
        {"bytes 0-99", std::nullopt},
        {"bytes 0/100", std::nullopt},
        {"bytes */*", std::nullopt},
        {"bytes */", std::nullopt},
        {"bytes 0-1-2/3", std::nullopt},
        {"bytes 0-1/2/3", std::nullopt},
        {"bytes 0 -1/2", std::nullopt},
        {"bytes 0-1 /2", std::nullopt},
        {"bytes 0-1/ 2", std::nullopt},
        // Numbers: digits only, and they must fit 64 bits.
        {"bytes -5/10", std::nullopt},
        {"bytes 5-/10", std::nullopt},
        {"bytes +0-1/2", std::nullopt},
        {"bytes 0x1-2/3", std::nullopt},
        {"bytes 0-1/18446744073709551616", std::nullopt},
        {"bytes 18446744073709551616-18446744073709551617/*", std::nullopt},
        // Consistency: start <= end < total.
        {"bytes 5-4/10", std::nullopt},
        {"bytes 0-100/100", std::nullopt},
        {"bytes 5-5/5", std::nullopt},
        {"bytes 0-0/0", std::nullopt},
    };
    for (const auto& c : cases) {
        // The view points into the string owned by `c`, which outlives the call. Spelling out the
        // optional's type gives both arms of the conditional a common type.
        const std::optional<std::string_view> header =
            c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(parse_content_range(header), c.want) << c.header.value_or("<missing>");
    }
}

TEST(ContentRangeTest, DecimalNumbersAreDigitsOnlyAndFit64Bits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> want;
    };
    // 2^64 - 1 is accepted and 2^64 refused. An accumulator that wrapped would turn the latter
    // into 0, which is a valid result for "0".
    const std::vector<Case> cases = {
        {"0", 0},
        {"000123", 123},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_decimal_u64(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace larkfetch
