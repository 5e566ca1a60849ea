/*
 * Checks the plain-text listing: a summary line for a set of files and one line appended per file.
 * Files come from a small helper that takes a name and an optional size. The lines are gathered in
 * one string, so their order and line ends are checked along with their text.
 */
#include <gtest/gtest.h>

#include "app/list_mode.hpp"

namespace larkfetch {
namespace {

XmlFile file(std::string name, std::optional<std::uint64_t> size) {
    XmlFile f;
    f.name = std::move(name);
    f.size = size;
    return f;
}

TEST(PlainListingTest, SummaryAndLines) {
    struct Case {
        std::vector<XmlFile> files;
        std::string summary;
        std::vector<std::string> lines;
    };
    // The size text is padded on the left to nine columns, then a space and the name follow. Files
    // without a size are left out of the sum and counted apart: 1024 and 2048 make 3.00KB, and the
    // word "known" appears because a third size is missing.
    const Case cases[] = {
        {{file("a", 1024), file("b", 2048), file("c", std::nullopt)},
         "3 files, 3.00KB total known size, 1 unknown size",
         {"   1.00KB a", "   2.00KB b", "  unknown c"}},
        {{file("x.bin", 500)}, "1 file, 500B total", {"     500B x.bin"}},
        {{file("p", std::nullopt), file("q", std::nullopt)},
         "2 files, 0B total known size, 2 unknown sizes",
         {"  unknown p", "  unknown q"}},
        {{}, "0 files, 0B total", {}},
        // A size text wider than the column is written whole.
        {{file("big", 1099511627776000ULL)}, "1 file, 1024000.00GB total", {"1024000.00GB big"}},
        // Sizes come from the server: their sum saturates instead of wrapping to "0B".
        {{file("m", 18446744073709551615ULL), file("n", 1)},
         "2 files, 17179869184.00GB total",
         {"17179869184.00GB m", "       1B n"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain_listing_summary(c.files), c.summary);
        std::string text;
        for (const auto& f : c.files)
            append_plain_line(text, f);
        std::string expected;
        for (const auto& line : c.lines)
            expected += line + "\n";
        EXPECT_EQ(text, expected);
    }
}

TEST(PlainListingTest, NamesKeptForPipesAndGatedForTerminals) {
    const std::vector<XmlFile> files{file("evil\x1b]0;title\x07\xc2\x9b.txt", 1)};
    // For a terminal, one question mark replaces each control character, not each byte: the two
    // bytes C2 9B form a single character and give a single mark.
    const auto line = [&](bool to_terminal) {
        std::string text;
        append_plain_line(text, files[0], to_terminal, true);
        return text;
    };
    EXPECT_EQ(line(false), "       1B evil\x1b]0;title\x07\xc2\x9b.txt\n");
    EXPECT_EQ(line(true), "       1B evil?]0;title??.txt\n");
}

}  // namespace
}  // namespace larkfetch
