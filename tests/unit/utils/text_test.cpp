/*
 * Checks the trimming helpers on Unicode white space, on a caller's predicate and on a given set
 * of ASCII bytes. Ill-formed UTF-8 is mixed in to show that stray bytes survive and stop a trim.
 */
#include "utils/text.hpp"

#include <gtest/gtest.h>

#include "utils/unicode.hpp"

namespace larkfetch {
namespace {

TEST(Text, TrimWhiteSpaceTakesUnicodeWhiteSpaceFromBothEnds) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  a b  ", "a b"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},                              // U+00A0, U+3000
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
        {"\x1Cx\x1F", "\x1Cx\x1F"},  // nor are the separator controls
        {" \xFF ", "\xFF"},          // a stray byte stays and stops the trim
        {"\xC2 x", "\xC2 x"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(trim_white_space(in), want) << testing::PrintToString(in);
    // U+0085 counts as white space and goes with the space before it, while the space at the end
    // stays.
    EXPECT_EQ(trim_start_white_space(" \xC2\x85x "), "x ");
}

TEST(Text, TrimEndIfDropsOnlyTrailingCharacters) {
    // The predicate sees decoded characters, not bytes, which is how the three bytes of U+3000
    // below are dropped as one.
    auto dot_or_space = [](char32_t c) { return c == U'.' || is_white_space(c); };
    EXPECT_EQ(trim_end_if("name. .", dot_or_space), "name");
    EXPECT_EQ(trim_end_if(".name", dot_or_space), ".name");
    EXPECT_EQ(trim_end_if("...", dot_or_space), "");
    EXPECT_EQ(trim_end_if("a\xFF.", dot_or_space), "a\xFF");
    EXPECT_EQ(trim_end_if("a\xE3\x80\x80", dot_or_space), "a");
}

// Works on single bytes: the two bytes of U+00A0 are not in the set, so they stay, unlike with
// trim_white_space.
TEST(Text, TrimAsciiTakesTheGivenBytes) {
    EXPECT_EQ(trim_ascii(" \tvalue \t", " \t"), "value");
    EXPECT_EQ(trim_ascii("\r\n 12 \n", " \t\n\r"), "12");
    EXPECT_EQ(trim_ascii(" \t ", " \t"), "");
    EXPECT_EQ(trim_ascii("", " \t"), "");
    EXPECT_EQ(trim_ascii("\na b\n", " \t"), "\na b\n");  // only the bytes named
    EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0", " \t"), "\xC2\xA0x\xC2\xA0");
}

}  // namespace
}  // namespace larkfetch
