/*
 * Tests how names are grouped by what a directory's lookup treats as the same file. Names whose
 * simplified keys differ are settled without disk access; the rest are tried in a temporary probe
 * directory, or, if the parent is read-only, judged from an entry already there. The result gives
 * each name the index of the first name it is equal to, plus a suffix telling whether a probe
 * decided. When no method can answer, the call fails instead of guessing.
 */
#include "downloader/fs_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fs_mounts.hpp"
#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

using testing::Mount;
using testing::TempDir;

const std::string kSuffix(kLookupRuleSuffix);

// Probe directories left behind in `dir`.
int probe_dirs_in(const std::string& dir) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(kProbeDirPrefix))
            ++count;
    return count;
}

// The error text when a parent directory is known. Without one, the message says "the destination
// directory" instead of quoting a path.
std::string unverified(const std::string& parent) {
    return "File operation failed: Destination path collision check could not verify whether "
           "candidate paths are distinct in '" +
           parent + "'";
}

TEST(SimpleKeyTest, DropsTrailingDotsAndSpacesAndLowersAscii) {
    EXPECT_EQ(simple_key("A.TXT"), "a.txt");
    // Dots and spaces are stripped as one mixed run from the end, not just a single trailing
    // character.
    EXPECT_EQ(simple_key("Name. . "), "name");
    EXPECT_EQ(simple_key("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // only ASCII letters change
}

TEST(ProbeLookupRulesTest, PlainlyDistinctNamesNeedNoProbe) {
    // No parent would fail any probe, so success shows that none ran.
    auto classes = probe_lookup_rules(std::nullopt, {"a.txt", "b.txt", "a.txt.part"});
    ASSERT_TRUE(classes);
    // Each name owns itself, and the suffix is empty because no lookup was needed.
    EXPECT_EQ(*classes, (LookupClasses{{0, 1, 2}, ""}));

    auto needs_probe = probe_lookup_rules(std::nullopt, {"a.txt", "A.TXT"});
    ASSERT_FALSE(needs_probe);
    EXPECT_EQ(app_error_message(needs_probe.error()),
              "File operation failed: Destination path collision check could not verify whether "
              "candidate paths are distinct in the destination directory");
}

TEST(ProbeLookupRulesTest, CaseSensitiveDirectoryKeepsEveryNameApart) {
    TempDir dir;
    struct Case {
        std::vector<std::string> names;
    };
    // Names in a row share a simplified key, or are non-ASCII, so they cannot be settled by text
    // alone: "a", "a." and "A " all reduce to "a".
    const std::vector<Case> cases = {
        {{"a.txt", "A.TXT"}},
        {{"a", "a.", "A "}},
        // A non-ASCII name makes every name of the group a probe name.
        {{"\xC3\xA9", "b", "B"}},
    };
    for (const Case& c : cases) {
        auto classes = probe_lookup_rules(dir.path(), c.names);
        ASSERT_TRUE(classes) << app_error_message(classes.error());
        std::vector<std::size_t> identity;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            identity.push_back(i);
        EXPECT_EQ(classes->owners, identity);
        // The suffix is set although no names merged: it records that the directory was asked, not
        // that a clash was found.
        EXPECT_EQ(classes->suffix, kSuffix);
        EXPECT_EQ(probe_dirs_in(dir.path()), 0);
    }
}

TEST(ProbeLookupRulesTest, NamesThatCannotBeProbedFailTheCheck) {
    TempDir dir;
    // These are reserved device names on Windows, with or without an extension. The check must
    // fail even though this directory could tell the two spellings apart.
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"con.txt", "CON.TXT"}, {"nul .x", "NUL .X"}}) {
        auto classes = probe_lookup_rules(dir.path(), names);
        ASSERT_FALSE(classes) << names[0];
        EXPECT_EQ(app_error_message(classes.error()), unverified(dir.path()));
    }
    EXPECT_EQ(probe_dirs_in(dir.path()), 0);
}

TEST(ProbeLookupRulesTest, CaseInsensitiveFatMergesNamesThatDifferInCase) {
    Mount fat("no FAT mount here (needs root, mkfs.vfat and a vfat or fusefat driver)", Mount::fat);
    if (!fat.mounted())
        GTEST_SKIP() << fat.skip_reason();
    auto classes = probe_lookup_rules(fat.point(), {"a.txt", "b.txt", "A.TXT", "B.txt", "c"});
    ASSERT_TRUE(classes) << app_error_message(classes.error());
    // "A.TXT" at index 2 points back to 0 and "B.txt" at 3 to 1, while "c" keeps its own index 4.
    // Owners are input positions, not consecutive group numbers, so 2 and 3 never appear.
    EXPECT_EQ(*classes, (LookupClasses{{0, 1, 0, 1, 4}, kSuffix}));
    EXPECT_EQ(probe_dirs_in(fat.point()), 0);
}

TEST(ProbeLookupRulesTest, ReadOnlyParentFallsBackToItsOwnEntries) {
    // The fallback needs an existing entry whose name it can look up in swapped case. With
    // "Readme" present it can decide; with nothing in the directory it has no evidence and must
    // fail.
    for (const bool with_entry : {true, false}) {
        Mount ro("no read-only tmpfs here (needs root)", Mount::read_only_tmpfs,
                 std::string(with_entry ? "Readme" : ""));
        if (!ro.mounted())
            GTEST_SKIP() << ro.skip_reason();
        auto classes = probe_lookup_rules(ro.point(), {"a.txt", "A.TXT"});
        if (with_entry) {
            // "rEADME" is not found while "Readme" is: the directory is case-sensitive.
            ASSERT_TRUE(classes) << app_error_message(classes.error());
            // The empty suffix sets this apart from a probe run, which would have returned the
            // lookup-rule text.
            EXPECT_EQ(*classes, (LookupClasses{{0, 1}, ""}));
        } else {
            ASSERT_FALSE(classes);
            EXPECT_EQ(app_error_message(classes.error()), unverified(ro.point()));
        }
        // Names that end in a dot are never settled by the fallback.
        auto dotted = probe_lookup_rules(ro.point(), {"a", "a."});
        // Looking up an entry in swapped case says nothing about whether trailing dots are
        // dropped, and that is what decides "a" against "a.".
        EXPECT_FALSE(dotted);
    }
}

}  // namespace
}  // namespace larkfetch
