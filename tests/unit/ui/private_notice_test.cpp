/*
 * Checks the notice about private files that will be skipped: its wording for one and for several
 * files, and which parts of it are painted.
 */
#include "ui/private_notice.hpp"

#include <gtest/gtest.h>

#include "ui/theme/palette.hpp"

namespace larkfetch {
namespace {

TEST(PrivateSkipNotice, CountedWordAndColourRoles) {
    const TerminalCaps plain{false, false, ColourLevel::None};
    EXPECT_EQ(private_skip_notice(2, plain),
              "! Skipping 2 private files (supply -b/--cookies to download private files)\n");
    EXPECT_EQ(private_skip_notice(1, plain),
              "! Skipping 1 private file (supply -b/--cookies to download private files)\n");
    // The glyph stays "!" in ASCII mode; colour wraps the glyph, the word and the count.
    const TerminalCaps coloured{true, false, ColourLevel::Basic};
    const std::string notice = private_skip_notice(1, coloured);
    // The expected text is built with the palette's own helpers, so this checks which role each
    // part has and not the escape codes behind it.
    EXPECT_EQ(notice, paint_warning("!", coloured) + " " + paint_warning("Skipping", coloured) +
                          " " + paint_bold("1", coloured) +
                          " private file (supply -b/--cookies to download private files)\n");
}

}  // namespace
}  // namespace larkfetch
