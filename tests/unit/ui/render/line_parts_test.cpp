/*
 * Checks the pieces that panels are put together from: framed rows, section headers, proportional
 * cell counts, small gauges, the filter text and the splitting of paths. Most tests run a table of
 * inputs through one function. Results made of spans are turned into a string by text_of or
 * lines_to_text, so the plain cases check layout and cutting, while the Basic and TrueColour cases
 * also check the exact escape sequences.
 */
#include "ui/render/line_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "term/paint.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"

namespace larkfetch {
namespace {

constexpr TerminalCaps kPlain{false, false, ColourLevel::None};
constexpr TerminalCaps kAscii{true, false, ColourLevel::None};
constexpr TerminalCaps kBasic{false, false, ColourLevel::Basic};
constexpr TerminalCaps kRgb{false, false, ColourLevel::TrueColour};

// The capabilities here govern only the painting. A line built for colour still comes out plain
// under the default, so the colour checks pass a coloured set both to the builder and to this
// function.
std::string text_of(const Line& line, const TerminalCaps& caps = kPlain) {
    return lines_to_text({line}, caps);
}

std::string text_of(const std::vector<Span>& spans, const TerminalCaps& caps = kPlain) {
    return text_of(Line{spans}, caps);
}

// A row is always inner + 4 columns wide, whether its spans are too long, too short or absent. A
// wide character is never halved: with inner = 3, "ab" leaves one column, "中" needs two, and so a
// blank fills the gap.
TEST(BoxedRowTest, RowsAreExactlyTheCardWidth) {
    struct Case {
        std::vector<Span> spans;
        std::size_t inner;
        TerminalCaps caps;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{{"hello", {}}}, 8, kPlain, "│ hello    │"},
        {{{"hello", {}}, {" world", {}}}, 8, kPlain, "│ hello wo │"},
        {{{"ab", {}}, {"中文", {}}}, 3, kPlain, "│ ab  │"},
        {{{"中文", {}}}, 3, kAscii, "| 中  |"},
        {{}, 2, kAscii, "|    |"},
        {{{"x", {}}}, 0, kPlain, "│  │"},
    };
    for (const auto& c : cases) {
        const Line row = boxed_row(c.spans, c.inner, c.caps);
        EXPECT_EQ(text_of(row), c.want);
        // Measured in terminal columns, since neither the byte length nor the number of characters
        // gives the width once borders and wide characters are involved.
        EXPECT_EQ(display_width(text_of(row)), c.inner + 4) << c.want;
    }
    // The cut that leaves nothing of "中文" stays as a span; the padding still follows.
    const Line row = boxed_row({{"ab", {}}, {"中文", Style{}.bold()}}, 3, kPlain);
    // Stops the test on a mismatch, because the next checks index into the spans.
    ASSERT_EQ(row.spans.size(), 7u);
    EXPECT_EQ(row.spans[3], (Span{"", Style{}.bold()}));
    EXPECT_EQ(row.spans[4].text, " ");
    // The borders are in the frame colour.
    EXPECT_EQ(text_of(boxed_row({{"x", {}}}, 1, kRgb), kRgb),
              "\x1b[38;2;196;132;37m│\x1b[39m x \x1b[38;2;196;132;37m│\x1b[39m");
    // The smallest row, with no content and no inner width, still has both borders and both of
    // their blanks.
    EXPECT_EQ(text_of(boxed_row({}, 0, {false, true, ColourLevel::Basic}), kBasic),
              "\x1b[38;5;3m│\x1b[39m  \x1b[38;5;3m│\x1b[39m");
}

// The one-line form is used as long as it fits exactly: bar and mark take 4 columns, the label 10,
// the separator 3 and the hint 14, so 31 columns hold it and 30 do not. The bar, the mark and
// their blanks are never cut, so at width 2 they remain in full while label and hint vanish.
TEST(SectionHeaderTest, OneLineWhenTheHintFitsElseTheHintWrapsUnderTheBar) {
    const std::string long_label(40, 'L');
    struct Case {
        std::string label;
        std::optional<std::string_view> hint;
        std::uint16_t width;
        TerminalCaps caps;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {"Issues (1)", "re-run with -v", 80, kPlain, {"┃ ! Issues (1) · re-run with -v"}},
        {"Issues (1)", "re-run with -v", 31, kPlain, {"┃ ! Issues (1) · re-run with -v"}},
        {"Issues (1)", "re-run with -v", 30, kPlain, {"┃ ! Issues (1)", "┃ re-run with -v"}},
        {"Issues (1)", "re-run", 23, kAscii, {"| ! Issues (1) | re-run"}},
        // The indent of a wrapped hint is three spaces from 48 columns on, one below.
        {long_label, "re-run with -v", 48, kPlain, {"┃ ! " + long_label, "┃   re-run with -v"}},
        {long_label, "re-run with -v", 47, kPlain, {"┃ ! " + long_label, "┃ re-run with -v"}},
        // Both are cut to what is left; a width below the fixed part leaves nothing of them.
        {long_label, "re-run with -v", 10, kPlain, {"┃ ! LLLLLL", "┃ re-run w"}},
        {"Issues", "hint", 2, kPlain, {"┃ ! ", "┃ "}},
        {"Issues (1)", std::nullopt, 80, kPlain, {"┃ ! Issues (1)"}},
        {"Issues (1)", std::nullopt, 8, kPlain, {"┃ ! Issu"}},
    };
    for (const auto& c : cases) {
        // Starts with a line already present, because the function adds to the caller's list. The
        // loop below skips that line by starting at 1.
        std::vector<Line> lines{Line{{{"before", {}}}}};
        const GlyphSet& glyphs = glyph_set(c.caps);
        section_header_line(lines, glyphs.bar_heavy, warning_style(c.caps), glyphs.mark_warn,
                            c.label, c.hint, c.width, c.caps);
        std::vector<std::string> got;
        for (std::size_t i = 1; i < lines.size(); ++i)
            got.push_back(text_of(lines[i]));
        EXPECT_EQ(got, c.want) << c.label << " / " << c.width;
        EXPECT_EQ(text_of(lines[0]), "before");  // appended, never replaced
    }
}

TEST(SectionHeaderTest, MarkTakesTheBarColourInBoldAndTheHintIsMuted) {
    std::vector<Line> lines;
    section_header_line(lines, "┃", error_style(kBasic), "✗", "Missing", "hint", 80, kBasic);
    ASSERT_EQ(lines.size(), 1u);
    // A span with colour alone ends by resetting the foreground (39), while one with bold ends
    // with a full reset (0). The separator and the hint are separate spans, hence two muted
    // sequences in a row.
    EXPECT_EQ(lines_to_text(lines, kBasic),
              "\x1b[38;5;1m┃\x1b[39m \x1b[38;5;1m\x1b[1m✗\x1b[0m \x1b[1mMissing\x1b[0m"
              "\x1b[38;5;8m · \x1b[39m\x1b[38;5;8mhint\x1b[39m");
    // Without colour no span carries a style at all.
    lines.clear();
    // The same call under plain capabilities must drop bold as well as colour, so every span is
    // compared with the default style.
    section_header_line(lines, "┃", error_style(kPlain), "✗", "Missing", "hint", 80, kPlain);
    for (const Span& s : lines[0].spans)
        EXPECT_EQ(s.style, Style{}) << s.text;
}

// The shares must add up to the number of cells. For {5, 0, 1, 1, 23} in 20 cells the exact shares
// are 3.33, 0, 0.67, 0.67 and 15.33; rounding down gives 18 cells, and the two left over go to the
// largest remainders, the two 0.67s. If raising small counters to one cell exceeds the total,
// larger shares give cells back. When all counters are zero, the last slot takes everything.
TEST(ApportionCellsTest, LargestRemainderWithAtLeastOneCellPerNonZeroCounter) {
    struct Case {
        CellCounts counters;
        std::uint64_t cells;
        CellCounts want;
    };
    // Chosen so that plain 64-bit sums would overflow: kMax + 1 would wrap to 0, and kMax + kMax
    // would wrap as well. The expected shares hold only if the arithmetic has more room.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 0}, 20, {0, 0, 0, 0, 20}},
        {{1, 0, 0, 0, 1000}, 10, {1, 0, 0, 0, 9}},
        {{3, 1, 0, 0, 0}, 10, {8, 2, 0, 0, 0}},  // equal remainders: the larger counter first
        {{1, 1, 1, 0, 0}, 2, {1, 1, 0, 0, 0}},   // too many: the later one-cell share gives
        {{5, 0, 1, 1, 23}, 20, {3, 0, 1, 1, 15}},
        {{1, 1, 1, 1, 1}, 3, {1, 1, 1, 0, 0}},
        {{1, 1, 0, 0, 0}, 7, {4, 3, 0, 0, 0}},  // equal in all: the lower index first
        {{0, 0, 0, 0, 7}, 5, {0, 0, 0, 0, 5}},
        {{4, 4, 4, 0, 0}, 0, {0, 0, 0, 0, 0}},
        {{1, 1, 0, 0, 20}, 3, {1, 1, 0, 0, 1}},   // too many: the largest share gives first
        {{10, 10, 1, 1, 0}, 5, {2, 1, 1, 1, 0}},  // of equal shares the later one
        // Counters near the top of the range neither wrap nor lose a share.
        {{kMax, kMax, 0, 0, 0}, 9, {5, 4, 0, 0, 0}},
        {{kMax, 1, 0, 0, 0}, 4, {3, 1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const CellCounts got = apportion_cells(c.counters, c.cells);
        // The cases have no names, so the message prints all five counters and the cell count.
        EXPECT_EQ(got, c.want) << c.counters[0] << "," << c.counters[1] << "," << c.counters[2]
                               << "," << c.counters[3] << "," << c.counters[4] << " / " << c.cells;
    }
}

TEST(MiniGaugeTest, EightColumnsWithEighthCellResolution) {
    const double nan = std::nan("");
    struct Case {
        bool known;
        double fraction;
        TerminalCaps caps;
        std::string want;
    };
    const std::vector<Case> cases = {
        {true, 1.0, kPlain, "████████"},
        {true, 2.0, kPlain, "████████"},
        {true, 0.5, kPlain, "████    "},
        {true, 0.55, kPlain, "████▍   "},  // 35.2 units: 4 cells and 3 eighths
        {true, 0.01, kPlain, "▏       "},
        {true, 0.55, kAscii, "####-   "},
        {true, 0.99, kAscii, "#######="},
        {true, 0.005, kPlain, "·       "},  // rounds to no unit at all
        {true, 0.0, kPlain, "·       "},
        {true, -0.5, kPlain, "·       "},
        {true, nan, kAscii, ".       "},
        {true, std::numeric_limits<double>::infinity(), kPlain, "·       "},
        {false, 0.5, kPlain, "·       "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(mini_gauge(c.known, c.fraction, GaugeKind::Amber, c.caps)), c.want)
            << c.fraction;
}

// In full colour the green ramp runs evenly from the first cell to the eighth: red goes from 139
// to 169 in seven steps, so the third cell has 139 + 30 * 2 / 7, rounded to 148. The position
// counts along the whole gauge and not along its filled part, so a cell keeps its colour as the
// gauge grows.
TEST(MiniGaugeTest, CellsFollowTheirKindAlongTheGauge) {
    // 19 units of 64: two full cells and three eighths, each a step along the green ramp.
    EXPECT_EQ(text_of(mini_gauge(true, 0.3, GaugeKind::Green, kRgb), kRgb),
              "\x1b[38;2;139;184;126m\xE2\x96\x88\x1b[39m\x1b[38;2;143;188;130m\xE2\x96\x88\x1b[39m"
              "\x1b[38;2;148;192;135m\xE2\x96\x8D\x1b[39m     ");
    struct Case {
        GaugeKind kind;
        TerminalCaps caps;
        std::size_t index;
        const char* want;
    };
    const std::vector<Case> cases = {
        {GaugeKind::Green, kRgb, 7, "\x1b[38;2;169;212;156m#\x1b[39m"},  // the ramp's end
        {GaugeKind::Amber, kRgb, 0, "\x1b[38;2;196;132;37m#\x1b[39m"},
        {GaugeKind::Amber, kRgb, 7, "\x1b[38;2;242;201;107m#\x1b[39m"},
        {GaugeKind::Green, kBasic, 3, "\x1b[38;5;2m#\x1b[39m"},
        {GaugeKind::Warning, kBasic, 3, "\x1b[38;5;3m#\x1b[39m"},
        {GaugeKind::Warning, kRgb, 0, "\x1b[38;2;229;169;59m#\x1b[39m"},
        {GaugeKind::Error, kRgb, 3, "\x1b[38;2;217;107;107m#\x1b[39m"},
        {GaugeKind::Error, kBasic, 0, "\x1b[38;5;1m#\x1b[39m"},
    };
    // Paints a fixed "#" so that only the style of the cell is tested, apart from how full the
    // gauge is.
    for (const Case& c : cases)
        EXPECT_EQ(paint_styled("#", gauge_cell_style(c.kind, c.caps, c.index, 8), c.caps), c.want)
            << static_cast<int>(c.kind) << " " << c.index;
    // The placeholder is muted.
    EXPECT_EQ(text_of(mini_gauge(false, 0, GaugeKind::Error, kBasic), kBasic),
              "\x1b[38;5;8m\xC2\xB7\x1b[39m       ");
}

// Only the absence of patterns gives "all". With a pattern the counts are shown even when both are
// zero.
TEST(FilterLineTest, AllOrThePatternsWithTheirCounts) {
    EXPECT_EQ(filter_line(FilterSummary{}), "filter: all");
    EXPECT_EQ(filter_line(FilterSummary{{"*.pdf", "!*_text.pdf"}, 3, 10}),
              "filter: *.pdf, !*_text.pdf (3 of 10)");
    EXPECT_EQ(filter_line(FilterSummary{{"x"}, 0, 0}), "filter: x (0 of 0)");
}

// The path is split at its last slash, and extra slashes around the folder are dropped, so "//a/b"
// gives "a" and "b". A path that ends in a slash would have an empty leaf, so "a/b/" is kept whole
// as the leaf with no folder; a path of slashes alone gives two empty parts.
TEST(SplitDirLeafTest, FolderAndLeafOfASlashSeparatedPath) {
    struct Case {
        std::string_view path, folder, leaf;
    };
    const std::vector<Case> cases = {
        {"a", "", "a"},
        {"/a", "", "a"},
        {"a/b", "a", "b"},
        {"a//b", "a", "b"},
        {"x/y/z.txt", "x/y", "z.txt"},
        {"a/b/", "", "a/b/"},
        {"//a/b", "a", "b"},
        {"", "", ""},
        {"///", "", ""},
    };
    for (const auto& c : cases) {
        const auto [folder, leaf] = split_dir_leaf(c.path);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(leaf, c.leaf) << c.path;
    }
}

}  // namespace
}  // namespace larkfetch
