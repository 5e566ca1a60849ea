/*
 * Table-driven checks of the path helpers: making a relative path usable component by component,
 * recognising reserved device names, and shortening a path under the home folder to "~". Each
 * table pairs an input with its expected result, and one loop runs all the rows. The checks use
 * EXPECT and print the input, so a failing row does not hide the ones after it. One further test
 * leaves out the exact text and checks only the shape of the sanitized path.
 */
#include "utils/paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkfetch {
namespace {

TEST(SanitizeRelativePathTest, MakesEveryComponentSafeAndFlagsExactlyTheChangedNames) {
    struct Case {
        // A std::string rather than a const char*, because one row contains a NUL byte. That row
        // passes the length 8 explicitly; a C string would end after "nul".
        std::string input;
        const char* path;
        bool changed;
    };
    // Trimming and the device-name rule combine: " CON " loses its spaces and then still needs the
    // underscore, giving "CON_". The underscore goes before the first dot, so "nul.tar.gz" becomes
    // "nul_.tar.gz", and a space left between the name and that dot goes as well ("con .txt" gives
    // "con_.txt").
    const std::vector<Case> cases = {
        {"dir/file.txt", "dir/file.txt", false},
        {"/dir//file.txt/", "dir/file.txt", true},
        {"", "_", true},
        {"/", "_", true},
        {"///", "_", true},
        {"a:b?c.txt", "a_b_c.txt", true},
        {"q\"*<>|.txt", "q_____.txt", true},
        {"back\\slash", "back_slash", true},
        {"tab\tname", "tab_name", true},
        {std::string("nul\0byte", 8), "nul_byte", true},
        {"del\x7f", "del_", true},
        {"name.", "name", true},
        {"name . .", "name", true},
        {" lead", "lead", true},
        {".hidden", ".hidden", false},
        // Dot components become "_" in place: the file never moves to another folder.
        {"a/../b", "a/_/b", true},
        {"a/./b", "a/_/b", true},
        {".", "_", true},
        {"...", "_", true},
        {" . ", "_", true},
        {"con.txt", "con_.txt", true},
        {"CON", "CON_", true},
        {" CON ", "CON_", true},
        {"nul.tar.gz", "nul_.tar.gz", true},
        {"aux/readme", "aux_/readme", true},
        {"con .txt", "con_.txt", true},
        {"con\u00a0.txt", "con_.txt", true},
        {"lpt¹.log", "lpt¹_.log", true},
        {"CLOCK$.x", "CLOCK$_.x", true},
        {"conin$", "conin$_", true},
        {"COM10.txt", "COM10.txt", false},
        {".con", ".con", false},
        // Drive prefixes and UNC prefixes cannot survive: ":" is replaced, leading "/" dropped.
        {"C:/x", "C_/x", true},
        {"//server/share", "server/share", true},
        // U+0085 is kept inside a name but trimmed at its edges as white space; other C1
        // controls and non-ASCII letters are left alone.
        {"\u0085x", "x", true},
        {"x\u0085y", "x\u0085y", false},
        {"x\u009by", "x\u009by", false},
        {"日本/ファイル.txt", "日本/ファイル.txt", false},
        {"end\u3000", "end", true},
    };
    for (const auto& c : cases) {
        const SanitizedPath got = sanitize_relative_path(c.input);
        EXPECT_EQ(got.path, c.path) << "input: " << c.input;
        EXPECT_EQ(got.changed, c.changed) << "input: " << c.input;
        // Ties the flag to the text itself, so a row whose expected flag contradicts its expected
        // path fails as well. Dropped slashes count as a change: "/dir//file.txt/" is flagged
        // although both names are intact.
        EXPECT_EQ(got.changed, got.path != c.input) << "input: " << c.input;
    }
}

TEST(SanitizeRelativePathTest, NoComponentIsEverEmptyOrADotName) {
    for (const char* input : {"..", "../..", "a/../../b/.", "/./", ". /.. /...."}) {
        const std::string path = sanitize_relative_path(input).path;
        std::size_t pos = 0;
        // The bound is <= so that an empty last component is seen too. For "a/" the second pass
        // starts at 2, equal to the size, and yields an empty part; with < that trailing slash
        // would go unnoticed, and an empty path would not be checked at all.
        while (pos <= path.size()) {
            std::size_t slash = path.find('/', pos);
            // The last component has no slash after it, so the end of the path stands in for one;
            // pos then becomes size + 1 and ends the loop.
            if (slash == std::string::npos)
                slash = path.size();
            const std::string part = path.substr(pos, slash - pos);
            EXPECT_FALSE(part.empty() || part == "." || part == "..") << input << " -> " << path;
            pos = slash + 1;
        }
    }
}

// The whole name is compared as given: "CON " with its trailing space is not reserved, so spaces
// must be trimmed before asking.
TEST(WindowsDeviceNameTest, MatchesAsciiLettersWithoutCaseAndOtherBytesExactly) {
    struct Case {
        const char* name;
        bool reserved;
    };
    const std::vector<Case> cases = {
        {"con", true},   {"Con", true},     {"CON", true},    {"CONIN", false},
        {"COM", false},  {"com¹", true},    {"LPT³", true},   {"COM\u2074", false},
        {"CON ", false}, {"conout$", true}, {"clock$", true}, {"COM0", true},
        {"LPT9", true},  {"COM10", false},  {"", false},      {"CONX", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_windows_device_name(c.name), c.reserved) << c.name;
}

TEST(DisplayPathWithHomeTest, ShortensPathsUnderHomeByComponents) {
    struct Case {
        // The home folder is passed in, so the cases do not depend on the environment of the test
        // run. An empty value gives the same result as nullopt: the path is not shortened.
        std::optional<std::string_view> home;
        const char* path;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"/home/me", "/home/me", "~"},
        {"/home/me", "/home/me/", "~"},
        {"/home/me", "/home/me/dl", "~/dl"},
        {"/home/me", "/home/me/dl/sub", "~/dl/sub"},
        {"/home/me", "/home/me//dl/./sub/", "~/dl/sub"},
        {"/home/me/", "/home/me/dl", "~/dl"},
        // Components, not a text prefix.
        {"/home/me", "/home/mine/dl", "/home/mine/dl"},
        {"/home/me", "/home", "/home"},
        {"/home/me", "home/me/dl", "home/me/dl"},
        {"", "/home/me/dl", "/home/me/dl"},
        {std::nullopt, "/home/me/dl", "/home/me/dl"},
        {"/home/\xff", "/home/\xff/dl", "/home/\uFFFD/dl"},
        {"/home/me", "/srv/\xff", "/srv/\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(display_path_with_home(c.path, c.home), c.shown)
            << c.path << " with HOME " << c.home.value_or("(unset)");
    }
}

}  // namespace
}  // namespace larkfetch
