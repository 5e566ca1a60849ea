/*
 * Turns styled lines into one string, painting each span by itself and putting a newline between
 * lines but not after the last one.
 */
#include "term/styled.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkfetch {
namespace {

constexpr TerminalCaps kNone{false, false, ColourLevel::None};
constexpr TerminalCaps kBasic{false, false, ColourLevel::Basic};

TEST(StyledLinesTest, LinesJoinWithOneBreakAndSpansPaintOnTheirOwn) {
    const Style yellow = Style::foreground(Colour::named(Colour::Kind::Yellow));
    const std::vector<Line> lines = {
        {{{"l1", Style{}.bold()}, {" x", Style{}}}},
        {{{"l2", yellow}, {"l3", yellow}}},
    };
    EXPECT_EQ(lines_to_text(lines, kNone), "l1 x\nl2l3");
    // l2 and l3 have the same style, yet each is opened and closed: neighbouring spans are not
    // merged.
    EXPECT_EQ(lines_to_text(lines, kBasic),
              "\x1b[1ml1\x1b[0m x\n\x1b[38;5;3ml2\x1b[39m\x1b[38;5;3ml3\x1b[39m");
    EXPECT_EQ(lines_to_text({}, kBasic), "");
    // Two empty lines still have one break between them.
    EXPECT_EQ(lines_to_text({Line{}, Line{}}, kBasic), "\n");
}

}  // namespace
}  // namespace larkfetch
