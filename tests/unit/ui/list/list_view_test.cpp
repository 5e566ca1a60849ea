/*
 * Covers the file listing from its ordering rules up to the finished text. The first tests call
 * the name comparison, folder order and extension helpers directly; the rest render a whole
 * listing for made-up files and paint it with the same capabilities it was rendered for. In the
 * 40-column listing the card takes the first five lines, so row checks there start at index 5.
 */
#include "ui/list/list_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_texts.hpp"
#include "support/xml_files.hpp"
#include "ui/list/listing_card.hpp"

namespace larkfetch {
namespace {

using test::painted_lines;
using testing::sized_file;

// The first flag selects ASCII glyphs instead of Unicode ones, and the last field sets how much
// colour the painted lines may carry.
constexpr TerminalCaps kPlain{false, false, ColourLevel::None};
constexpr TerminalCaps kAscii{true, false, ColourLevel::None};
constexpr TerminalCaps kRgb{false, false, ColourLevel::TrueColour};

TEST(NaturalCompareTest, OrdersNamesAsPeopleDo) {
    struct Case {
        std::string_view a, b;
    };
    // Each pair in order: a sorts strictly before b.
    const Case cases[] = {
        {"track2", "track10"},
        {"x7", "x007"},
        {"A.txt", "a.txt"},
        {"_.txt", "B.txt"},
        {"1a", "a1"},
        {"z", "\xc3\xa9"},
        {"a", "ab"},
        {"x0", "x00"},
        {"f99999999999999999999999", "f100000000000000000000000"},
        {"abc", "abd"},
    };
    // Both directions are checked, since a comparison that is not antisymmetric would break
    // sorting.
    for (const Case& c : cases) {
        EXPECT_EQ(natural_compare(c.a, c.b), std::strong_ordering::less) << c.a << " " << c.b;
        EXPECT_EQ(natural_compare(c.b, c.a), std::strong_ordering::greater) << c.a << " " << c.b;
    }
    EXPECT_EQ(natural_compare("same10", "same10"), std::strong_ordering::equal);
    // The empty string stands for the files outside any folder, which come before every named
    // folder.
    EXPECT_TRUE(folder_order("", "a"));
    EXPECT_FALSE(folder_order("a", ""));
    EXPECT_TRUE(folder_order("dir2", "dir10"));
}

TEST(FileExtensionTest, LastDotOfTheLastComponent) {
    // A dot that begins the name, ends it or belongs to a directory gives no extension, and the
    // result is in lower case.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"IMG.PNG", "png"},           {"a/b.tar.gz", "gz"}, {"Makefile", std::nullopt},
        {".bashrc", std::nullopt},    {"a.", std::nullopt}, {"//x/y.Pdf", "pdf"},
        {"dir.d/file", std::nullopt},
    };
    for (const auto& [name, ext] : cases)
        EXPECT_EQ(file_extension(name), ext) << name;
}

TEST(ListViewTest, RowsByFolderWithGaugesKindsAndPrivateTag) {
    const std::vector<XmlFile> files = {sized_file("docs/b.pdf", 1048576, true),
                                        sized_file("a.zip", 2097152),
                                        sized_file("readme", std::nullopt)};
    const auto lines =
        painted_lines(render_file_listing("myitem", files, std::nullopt, kPlain, 40), kPlain);
    ASSERT_EQ(lines.size(), 5u + 1 + 5);
    EXPECT_EQ(lines[0], "╭─ larkfetch · m…m ─ 3 files · 3.00MB ─╮");
    const std::vector<std::string> rows(lines.begin() + 5, lines.end());
    // Gauges are scaled to the largest file of the whole listing, not of the folder: 1 MB against
    // 2 MB fills 4 of 8 cells even though b.pdf is alone in docs. A file of unknown size gets a
    // dot and adds nothing to the 3.00MB in the title.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "",
                        "    2.00MB  ████████  ◆ a.zip",
                        "   unknown  ·         ● readme",
                        "",
                        "▼ docs/  (1 file · 1.00MB)",
                        "    1.00MB  ████      ≡ b.pdf  priv",
                    }));
    const auto ascii =
        painted_lines(render_file_listing("myitem", files, std::nullopt, kAscii, 40), kAscii);
    EXPECT_EQ(ascii[6], "    2.00MB  ########  A a.zip");
    EXPECT_EQ(ascii[9], "> docs/  (1 file | 1.00MB)");
}

TEST(ListViewTest, LargeItemsShowTheOverviewTwentyRowsAndTheFooter) {
    struct Case {
        std::size_t count;
        bool folders;
        std::uint16_t width;
        bool overview;
        std::string footer;  // empty: none
    };
    // 40 files are still listed in full, and one more cuts the list to 20 rows. The folder
    // overview also needs folders, so the flat item of 41 files goes without it. The footer has a
    // long and a short wording, and at 30 columns the short one is cut with an ellipsis.
    const Case cases[] = {
        {40, true, 80, false, ""},
        {41, true, 80, true,
         "Showing 20 of 41 files, narrow with -f '<glob>' or pipe to less for all"},
        {41, false, 80, false,
         "Showing 20 of 41 files, narrow with -f '<glob>' or pipe to less for all"},
        {41, true, 60, true, "Showing 20 of 41 files (-f '<glob>' or pipe to less)"},
        {41, true, 30, true, "Showing 20 of 41 files (-f '<…"},
    };
    for (const Case& c : cases) {
        std::vector<XmlFile> files;
        for (std::size_t i = 0; i < c.count; ++i)
            files.push_back(
                sized_file((c.folders ? "d" + std::to_string(i % 12) + "/" : std::string()) + "f" +
                               std::to_string(i) + ".bin",
                           i + 1));
        const auto lines =
            painted_lines(render_file_listing("it", files, std::nullopt, kPlain, c.width), kPlain);
        std::size_t rows = 0;
        // A file row needs both marks: folder headings and the footer contain " f" in "files", but
        // not ".bin".
        for (const std::string& l : lines)
            rows += l.find(" f") != std::string::npos && l.find(".bin") != std::string::npos;
        SCOPED_TRACE(c.count);
        EXPECT_EQ(rows, c.count > 40 ? 20u : c.count);
        const bool has_overview = std::find(lines.begin(), lines.end(), "Folders") != lines.end();
        EXPECT_EQ(has_overview, c.overview);
        // The modulo spreads the files over 12 folders. The overview names 10 of them, which
        // leaves the 2 in this row.
        if (c.overview) {
            EXPECT_NE(
                std::find(lines.begin(), lines.end(), std::string(22, ' ') + "+2 more folders"),
                lines.end());
        }
        if (c.footer.empty())
            EXPECT_NE(lines.back().find(".bin"), std::string::npos);
        else
            EXPECT_EQ(lines.back(), c.footer);
    }
}

TEST(ListViewTest, NamesPassTheDisplayGateAndColoursFollowTheLevel) {
    // The name holds an escape byte and U+009B, the single-character form of the escape sequence
    // opener. Each becomes U+FFFD, while the harmless "[31m" stays as text.
    const std::vector<XmlFile> files = {sized_file("e\x1b[31mvil\xc2\x9b.png", 1)};
    const auto plain =
        painted_lines(render_file_listing("it", files, std::nullopt, kPlain, 80), kPlain);
    EXPECT_EQ(plain.back(), "        1B  ████████  ◉ e\xef\xbf\xbd[31mvil\xef\xbf\xbd.png");
    const auto rgb = painted_lines(render_file_listing("it", files, std::nullopt, kRgb, 80), kRgb);
    // The image glyph in the link colour, bold; the reset after it.
    EXPECT_NE(rgb.back().find("\x1b[38;2;127;167;184m\x1b[1m◉\x1b[0m"), std::string::npos)
        << rgb.back();
    // With colour on, the line has escapes of its own, so the check looks for the exact sequence
    // from the name.
    EXPECT_EQ(rgb.back().find("\x1b[31m"), std::string::npos);
}

}  // namespace
}  // namespace larkfetch
