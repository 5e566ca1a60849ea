#include "utils/format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace larkfetch {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(FormatTest, SizesAreBinaryWithTwoDecimalsAndNoSpace) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.00KB"},
        {1536, "1.50KB"},
        // 1.125 and 1.375 are exact doubles: halfway goes to the even digit.
        {1152, "1.12KB"},
        {1408, "1.38KB"},
        // The unit follows the integer byte count, so rounding can still show 1024.00.
        {1048575, "1024.00KB"},
        {1048576, "1.00MB"},
        {1073741823, "1024.00MB"},
        {1073741824, "1.00GB"},
        {5497558138880ULL, "5120.00GB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.00GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(FormatTest, DurationsTruncateHundredthsAndDropTheFractionFromAMinuteOn) {
    struct Case {
        nanoseconds d;
        const char* text;
    };
    const std::vector<Case> cases = {
        {seconds(0), "0.00s"},
        {nanoseconds(9'999'999), "0.00s"},
        {nanoseconds(4'070'000'000), "4.07s"},
        {seconds(59) + nanoseconds(999'999'999), "59.99s"},
        {seconds(60), "1m 0s"},
        {seconds(60) + nanoseconds(999'999'999), "1m 0s"},
        {seconds(3599), "59m 59s"},
        {seconds(3600), "1h 0m 0s"},
        {seconds(90061), "25h 1m 1s"},
        {nanoseconds(-5), "0.00s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_duration(c.d), c.text) << c.d.count();
}

TEST(FormatTest, RatesPickTheUnitByTheValueAndTheDecimalsBeforeRounding) {
    struct Case {
        double rate;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0.999, "---"},
        {0.0, "---"},
        {-5.0, "---"},
        {1.0, "1 B/s"},
        {2.5, "2 B/s"},
        {3.5, "4 B/s"},
        {1023.4, "1023 B/s"},
        {1023.6, "1024 B/s"},
        {1024.0, "1.0 KB/s"},
        {1536.0, "1.5 KB/s"},
        {102399.0, "100.0 KB/s"},
        {102400.0, "100 KB/s"},
        {1048575.0, "1024 KB/s"},
        {1048576.0, "1.0 MB/s"},
        {104857600.0, "100 MB/s"},
        {1610612736.0, "1.5 GB/s"},
        // A rate computed as 0/0 or x/0 is unknown, never "nan GB/s" or "inf GB/s".
        {std::nan(""), "---"},
        {std::numeric_limits<double>::infinity(), "---"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_rate(c.rate), c.text) << c.rate;
}

TEST(FormatTest, TimesLeftSwitchToHoursAndCapAtNinetyNine) {
    struct Case {
        std::optional<std::uint64_t> t;
        const char* text;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "--:--"},
        {0, "00:00"},
        {59, "00:59"},
        {60, "01:00"},
        {3599, "59:59"},
        {3600, "1h00m"},
        {359999, "99h59m"},
        {360000, ">99h"},
        {std::numeric_limits<std::uint64_t>::max(), ">99h"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_eta(c.t), c.text) << c.t.value_or(0);
}

TEST(FormatTest, TruncateKeepsTheLongestPrefixThatFitsByColumns) {
    struct Case {
        const char* text;
        std::size_t budget;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"", 5, ""},
        {"abc", 0, ""},
        // Budget 0 is empty even when the text starts with a zero-width character.
        {"\u0301x", 0, ""},
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        // A wide character that would end one column past the budget is dropped with the rest.
        {"日本語", 5, "日本"},
        {"a日b", 2, "a"},
        // Zero-width characters right after a full prefix are still taken.
        {"ab\u0301", 2, "ab\u0301"},
        {"ab\u0301c", 2, "ab\u0301"},
        // Control characters pass through at width 0.
        {"a\x1b"
         "b",
         2,
         "a\x1b"
         "b"},
        {"a\xc2\x9b"
         "bc",
         2,
         "a\xc2\x9b"
         "b"},
        // Box glyphs are three bytes but one column each.
        {"───", 2, "──"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_to_width(c.text, c.budget), c.want) << c.text << " / " << c.budget;
    }
}

TEST(FormatTest, DisplayWidthCountsColumnsNotBytes) {
    EXPECT_EQ(display_width(""), 0u);
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("日本"), 4u);
    EXPECT_EQ(display_width("╭─╮"), 3u);
    EXPECT_EQ(display_width("e\u0301\t\x7f"), 1u);
}

TEST(FormatTest, ShortHashTakesEightCharacters) {
    EXPECT_EQ(short_hash("d41d8cd98f00b204e9800998ecf8427e"), "d41d8cd9");
    EXPECT_EQ(short_hash("abcde"), "abcde");
    EXPECT_EQ(short_hash(""), "");
    // Characters, not bytes: nine two-byte letters give eight of them.
    EXPECT_EQ(short_hash("ééééééééé"), "éééééééé");
}

}  // namespace
}  // namespace larkfetch
