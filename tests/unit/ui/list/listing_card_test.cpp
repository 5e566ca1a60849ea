#include "ui/list/listing_card.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_texts.hpp"
#include "support/xml_files.hpp"
#include "utils/format.hpp"

namespace larkfetch {
namespace {

using testing::sized_file;

constexpr TerminalCaps kPlain{false, false, ColourLevel::None};
constexpr TerminalCaps kAscii{true, false, ColourLevel::None};
constexpr TerminalCaps kRgb{false, false, ColourLevel::TrueColour};

std::vector<std::string> card(const std::vector<XmlFile>& files, std::uint16_t width,
                              const std::optional<FilterSummary>& filter = std::nullopt,
                              const TerminalCaps& caps = kPlain) {
    return test::painted_lines(render_listing_card("myitem", files, filter, caps, width), caps);
}

TEST(ListingCardTest, WholeCards) {
    struct Case {
        std::vector<XmlFile> files;
        std::uint16_t width;
        std::optional<FilterSummary> filter;
        TerminalCaps caps;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // A size of 0 is known but adds no share; below 48 columns stats and filter take two rows.
        {{sized_file("a.zip", 2097152), sized_file("b.pdf", 1048576), sized_file("c.txt", 0)},
         40,
         std::nullopt,
         kPlain,
         {"╭─ larkfetch · m…m ─ 3 files · 3.00MB ─╮", "│ ███████████▓▓▓▓▓▓  zip 67% · pdf 33% │",
          "│ known 3.00MB                         │", "│ filter: all                          │",
          "╰──────────────────────────────────────╯"}},
        {{},
         40,
         std::nullopt,
         kPlain,
         {"╭─ larkfetch · myitem ── 0 files · 0B ─╮", "│ ────────────────────────────────  0B │",
          "│ known 0B                             │", "│ filter: all                          │",
          "╰──────────────────────────────────────╯"}},
        // Every size unknown: the three-space stats would not leave room for the filter text.
        {{sized_file("p", std::nullopt), sized_file("q", std::nullopt)},
         40,
         std::nullopt,
         kPlain,
         {"╭─ larkfetch ─ 2 files · unknown size ─╮", "│ ─────────────────────  unknown sizes │",
          "│ known 0B  2 unknown sizes            │", "│ filter: all                          │",
          "╰──────────────────────────────────────╯"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(card(cases[i].files, cases[i].width, cases[i].filter, cases[i].caps),
                  cases[i].expected)
            << i;
}

TEST(ListingCardTest, EveryLineIsTheCardWidth) {
    const std::vector<XmlFile> files = {sized_file("a.flac", 5000), sized_file("b.mp3", 300, true),
                                        sized_file("c.png", 20), sized_file("d", std::nullopt)};
    const FilterSummary filter{{"*.flac", "!b*"}, 4, 9};
    for (std::uint16_t width : {1, 10, 16, 30, 47, 48, 60, 80, 200})
        for (const auto& f : {std::optional<FilterSummary>{}, std::optional(filter)})
            for (const std::string& line : card(files, width, f))
                EXPECT_EQ(display_width(line), std::max<std::uint16_t>(width, 16))
                    << width << ": " << line;
    EXPECT_TRUE(card(files, 0).empty());
}

TEST(ListingCardTest, SharesStatsAndFilter) {
    const std::vector<XmlFile> files = {sized_file("b.zip", 10), sized_file("a.GZ", 10, true),
                                        sized_file("c", std::nullopt), sized_file("x/y.", 5)};
    const FilterSummary filter{{"*.gz", "*.zip", "c"}, 4, 7};
    const auto lines = card(files, 60, filter, kAscii);
    ASSERT_EQ(lines.size(), 4u);
    // gz before zip on equal bytes; the name ending in a dot counts as "other".
    EXPECT_EQ(lines[1], "| ###############===============........  gz 40% | zip 40% |");
    // The three-space stats leave no room for the filter: two spaces, and the value is cut in
    // the middle to what is left of the one row.
    EXPECT_EQ(lines[2], "| known 25B  1 unknown size  1 private  filter: *.g...f 7) |");
    // The private count is bold in the warning colour; the frame has its own colour.
    const auto rgb = card(files, 60, filter, kRgb);
    EXPECT_NE(rgb[2].find("\x1b[38;2;229;169;59m\x1b[1m1\x1b[0m"), std::string::npos) << rgb[2];
    EXPECT_EQ(rgb[3].rfind("\x1b[38;2;196;132;37m╰", 0), 0u) << rgb[3];
}

}  // namespace
}  // namespace larkfetch
