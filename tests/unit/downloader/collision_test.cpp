/*
 * Tests that two planned downloads landing on the same place are refused before anything is
 * written. Path lists become collision entries, the checker runs with a probe that decides which
 * names a directory treats as equal, and the verdict is flattened to a string and compared with a
 * fully spelled-out message. The early tests inject a fake probe, so they give the same answer on
 * any machine; the later ones use the real probe against a temporary directory and a FAT mount.
 * Those also check that probing leaves nothing behind.
 */
#include "downloader/collision.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "support/fs_mounts.hpp"
#include "support/temp_dir.hpp"
#include "utils/ascii.hpp"

namespace larkfetch {
namespace {

using testing::Mount;
using testing::TempDir;

// Expected only when the clashing paths differ in spelling and are equal by the directory's lookup
// rules. Clashes between identical normalized paths carry no suffix, even though the fake probe
// returns one each time.
const std::string kSuffix(kLookupRuleSuffix);

// A destination that folds ASCII case, as a FAT or case-insensitive directory would answer.
Result<LookupClasses> case_folding_probe(const std::optional<std::string>&,
                                         const std::vector<std::string>& names) {
    // Maps each lowered name to the index where it first appeared. emplace leaves an existing
    // entry alone and returns it, so a later spelling gets the earlier owner: {"a.txt", "b",
    // "A.TXT"} yields owners {0, 1, 0}.
    std::unordered_map<std::string, std::size_t> first;
    LookupClasses out{{}, kSuffix};
    for (std::size_t i = 0; i < names.size(); ++i)
        out.owners.push_back(first.emplace(ascii_lower(names[i]), i).first->second);
    return out;
}

// Both fields get the raw spelling, so a message can quote the input as given while the checker
// reports the normalized path: "a//b" is quoted unchanged although the collision is on "a/b".
std::vector<CollisionEntry> entries_of(const std::vector<std::string>& paths) {
    std::vector<CollisionEntry> out;
    for (const std::string& p : paths)
        out.push_back(CollisionEntry{p, p});
    return out;
}

// Turns success into an empty string, so one table column can hold both outcomes: an empty
// expectation means no collision, and anything else must match the whole error text.
std::string outcome(const Result<void>& r) {
    return r ? "" : app_error_message(r.error());
}

// The first argument is the contested path as the later entry spells it, followed by the earlier
// entry and then the later one. The reason is also worded from the later entry's side: for "docs"
// followed by "docs/x.pdf" it is the directory of the second that hits the destination of the
// first.
std::string clash(std::string_view path, std::string_view first, std::string_view second,
                  std::string_view reason) {
    return fmt::format("Path collision for '{}': '{}' conflicts with '{}' ({})", path, first,
                       second, reason);
}

TEST(FindPathCollisionTest, ExactKeysClashInTheirFixedOrder) {
    struct Case {
        std::vector<std::string> paths;
        std::string expected;
    };
    // Swapping "a" and "a.part" keeps the contested path but reverses the roles in the reason, so
    // input order is part of the contract. In the "x", "y", "x/" row the unrelated middle entry
    // must not hide the clash, and the trailing slash is dropped before comparing.
    const std::vector<Case> cases = {
        {{"a", "b", "a"}, clash("a", "a", "a", "both entries map to the same destination path")},
        {{"a//b", "a/./b/"},
         clash("a/b", "a//b", "a/./b/", "both entries map to the same destination path")},
        {{"a", "a.part"},
         clash("a.part", "a", "a.part", "destination path collides with staging '.part' path")},
        {{"a.part", "a"},
         clash("a.part", "a.part", "a", "staging '.part' path collides with destination path")},
        {{"x", "y", "x/"}, clash("x", "x", "x/", "both entries map to the same destination path")},
        {{"a"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(find_path_collision("", entries_of(c.paths), case_folding_probe)),
                  c.expected);
}

TEST(FindPathCollisionTest, ComponentsClashByRoleAndCarryTheLookupSuffix) {
    struct Case {
        std::vector<std::string> paths;
        std::string expected;
    };
    // The first two rows clash on identical text and so lack the suffix; the next ones need the
    // folding probe. In the passing row "A" merges with "a" and "d/e" with "D/E", but the leaves
    // x, y and f, g stay distinct, so shared directories alone are no collision.
    const std::vector<Case> cases = {
        {{"docs", "docs/x.pdf"},
         clash("docs", "docs", "docs/x.pdf", "directory path collides with destination path")},
        {{"docs/x.pdf", "docs"},
         clash("docs", "docs/x.pdf", "docs", "destination path collides with directory path")},
        {{"a.txt", "A.TXT"},
         clash("A.TXT", "a.txt", "A.TXT",
               "both entries map to the same destination path" + kSuffix)},
        {{"a.txt", "A.TXT.part"},
         clash("A.TXT.part", "a.txt", "A.TXT.part",
               "destination path collides with staging '.part' path" + kSuffix)},
        // The directories merge; below them the names are equal but the parents differ.
        {{"A/x", "a/x"},
         clash("a/x", "A/x", "a/x", "both entries map to the same destination path" + kSuffix)},
        {{"Docs/x", "docs"},
         clash("docs", "Docs/x", "docs",
               "destination path collides with directory path" + kSuffix)},
        // Matching directories are fine as long as what is inside them differs.
        {{"A/x", "a/y", "d/e/f", "D/E/g"}, ""},
        // An entry never clashes with its own staging path or its own directories.
        {{"k/k", "k/k.part.x"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(find_path_collision("", entries_of(c.paths), case_folding_probe)),
                  c.expected)
            << c.paths[0];
}

TEST(FindPathCollisionTest, AnUnanswerableProbeFailsTheCheck) {
    // Fails for every question, including "a" against "b", which the real probe settles without
    // touching the disk. The error must come back unchanged; taking an unanswered probe as "no
    // clash" would let files overwrite each other.
    const LookupProbe unanswered = [](const auto&, const auto&) -> Result<LookupClasses> {
        return unexpected(AppError::FileSystem{"could not verify"});
    };
    EXPECT_EQ(outcome(find_path_collision("", entries_of({"a", "b"}), unanswered)),
              "File operation failed: could not verify");
    // With the real probe and no existing destination at all, plainly distinct names pass
    // and names that need asking fail.
    EXPECT_EQ(outcome(find_path_collision("", entries_of({"a/b", "c"}))), "");
    // Differing only in case, these two names need a real directory to decide, and the empty
    // destination offers none.
    EXPECT_EQ(outcome(find_path_collision("", entries_of({"a", "A"}))),
              "File operation failed: Destination path collision check could not verify "
              "whether candidate paths are distinct in the destination directory");
}

// The first check expects "a.txt" and "A.TXT" to pass, so it relies on the temporary directory
// being case-sensitive.
TEST(FindPathCollisionTest, ProbesBesideAMissingDestinationAndCleansUp) {
    TempDir dir;
    // The destination does not exist yet: the probe runs in its nearest existing ancestor.
    EXPECT_EQ(outcome(find_path_collision(dir / "new/out", entries_of({"a.txt", "A.TXT"}))), "");
    // The same check through planned files: "x" is staged as "x.part", which is the destination of
    // the second file. The names match byte for byte, so no suffix is expected.
    EXPECT_EQ(
        outcome(check_path_collisions(
            dir.path(), {PlannedFile{1, "u", "x", {}}, PlannedFile{1, "u", "x.part", {}}})),
        clash("x.part", "x", "x.part", "destination path collides with staging '.part' path"));
    // Any entry at all is a failure here, so this catches a leftover probe directory and also a
    // check that creates the missing "new/out".
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST(FindPathCollisionTest, CaseInsensitiveFatDestination) {
    Mount fat("no FAT mount here (needs root, mkfs.vfat and a vfat or fusefat driver)", Mount::fat);
    if (!fat.mounted())
        GTEST_SKIP() << fat.skip_reason();
    // Created as "Sub" but requested below as "sub" and "SUB", so both spellings reach this one
    // existing directory through the mount's own lookup.
    std::filesystem::create_directory(fat.point() + "/Sub");
    struct Case {
        std::string destination;
        std::vector<std::string> paths;
        std::string expected;
    };
    // In the "/not-yet" row the destination is absent, so the answer has to come from the mount
    // above it. There "B" is paired with "b", its actual match, and not with the first entry "a".
    const std::vector<Case> cases = {
        {fat.point(),
         {"a.txt", "A.TXT"},
         clash("A.TXT", "a.txt", "A.TXT",
               "both entries map to the same destination path" + kSuffix)},
        {fat.point(),
         {"A/x", "a/x"},
         clash("a/x", "A/x", "a/x", "both entries map to the same destination path" + kSuffix)},
        // Existing subdirectories are probed in place.
        {fat.point(),
         {"sub/Q", "SUB/q"},
         clash("SUB/q", "sub/Q", "SUB/q",
               "both entries map to the same destination path" + kSuffix)},
        {fat.point() + "/not-yet",
         {"a", "b", "B"},
         clash("B", "b", "B", "both entries map to the same destination path" + kSuffix)},
        {fat.point(), {"a", "b"}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(find_path_collision(c.destination, entries_of(c.paths))), c.expected)
            << c.paths[0];
    // Only probe directories are looked for, because "Sub" is meant to remain on the mount.
    for (const auto& entry : std::filesystem::directory_iterator(fat.point()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(kProbeDirPrefix));
}

}  // namespace
}  // namespace larkfetch
