#include "ui/private_notice.hpp"

#include <gtest/gtest.h>

#include "term/caps.hpp"

namespace larkfetch {
namespace {

TEST(PrivateSkipNotice, CountedWordAndColourRoles) {
    const TerminalCaps plain{false, false, ColourLevel::None};
    EXPECT_EQ(private_skip_notice(2, plain),
              "! Skipping 2 private files (supply -b/--cookies to download private files)\n");
    EXPECT_EQ(private_skip_notice(1, plain),
              "! Skipping 1 private file (supply -b/--cookies to download private files)\n");
    // The glyph stays "!" whatever the glyph set; colour wraps the glyph, the word and the
    // count, each in a sequence of its own.
    EXPECT_EQ(private_skip_notice(1, {true, false, ColourLevel::Basic}),
              "\x1b[38;5;3m!\x1b[39m \x1b[38;5;3mSkipping\x1b[39m \x1b[1m1\x1b[0m"
              " private file (supply -b/--cookies to download private files)\n");
    EXPECT_EQ(private_skip_notice(3, {false, true, ColourLevel::TrueColour}),
              "\x1b[38;2;143;87;0m!\x1b[39m \x1b[38;2;143;87;0mSkipping\x1b[39m \x1b[1m3\x1b[0m"
              " private files (supply -b/--cookies to download private files)\n");
    EXPECT_EQ(private_skip_notice(12, {false, false, ColourLevel::TrueColour}),
              "\x1b[38;2;229;169;59m!\x1b[39m \x1b[38;2;229;169;59mSkipping\x1b[39m"
              " \x1b[1m12\x1b[0m private files (supply -b/--cookies to download private files)\n");
}

}  // namespace
}  // namespace larkfetch
