/*
 * Runs a table of strings through display_safe, which swaps characters that would steer the
 * terminal or reorder text for a visible mark and leaves their neighbours as they were. One
 * setting picks the mark, "?" or U+FFFD, and the other decides whether line breaks survive.
 */
#include "term/display.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkfetch {
namespace {

TEST(DisplaySafeTest, ControlsBecomeReplacementCharacters) {
    struct Case {
        // A std::string with an explicit length can hold the embedded NUL of one case, where a
        // plain C string would end.
        std::string in;
        bool ascii;
        LineBreaks breaks;
        const char* want;
    };
    // Under Keep a carriage return survives only right before a newline: "two\r\n" stays, while
    // the one before "four" is replaced. Under Replace the pair "\r\n" becomes two marks, one per
    // character.
    const auto R = LineBreaks::Replace, K = LineBreaks::Keep;
    const std::vector<Case> cases = {
        {"plain name ✓ 日本", false, R, "plain name ✓ 日本"},
        {"a\x1b[31mb", false, R, "a\uFFFD[31mb"},
        {"a\x1b[31mb", true, R, "a?[31mb"},
        {"t\tab\x7f", false, R, "t\uFFFDab\uFFFD"},
        {std::string("nul\0", 4), true, R, "nul?"},
        // C1 controls, the 8-bit CSI among them, and a lone invalid byte.
        {"x\u009b2Jy\u0085", false, R, "x\uFFFD2Jy\uFFFD"},
        {"raw\x9b"
         "2J",
         true, R, "raw?2J"},
        {"one\ntwo\r\nthree\rfour", false, R, "one\uFFFDtwo\uFFFD\uFFFDthree\uFFFDfour"},
        {"one\ntwo\r\nthree\rfour", true, K, "one\ntwo\r\nthree?four"},
        {"end\r", true, K, "end?"},
        // Bidirectional embedding, override and isolate controls; their neighbours stay.
        {"a\u202Efdp.exe", false, R, "a\uFFFDfdp.exe"},
        {"\u202A\u202B\u202C\u202D\u202E", true, K, "?????"},
        {"\u2066\u2067\u2068\u2069", false, K, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\u2029\u202F\u2065\u206A\u200F", true, R, "\u2029\u202F\u2065\u206A\u200F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_safe(c.in, c.ascii, c.breaks), c.want) << c.in;
}

}  // namespace
}  // namespace larkfetch
