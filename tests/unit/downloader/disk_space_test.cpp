/*
 * Tests the free-space check in its two halves and then as a whole. missing_bytes adds up what a
 * list of planned files still needs below a canonical root, and judge_disk_space compares such a
 * sum with the space available. check_disk_space joins them, starting from the root as the user
 * typed it. The files are real ones in a temporary directory, while the judging test supplies its
 * own free-space figures, so its limits are exact.
 */
#include "downloader/disk_space.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "downloader/fs_safety.hpp"
#include "support/child_process.hpp"
#include "support/interrupts.hpp"
#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

using testing::interrupt_state;
using testing::TempDir;

// Serves as a need that no disk can meet, and as the ceiling of the sum.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const std::string kAbc = "900150983cd24fb0d6963f7d28e17f72";  // MD5 of "abc"

PlannedFile planned(std::string path, std::optional<std::uint64_t> size,
                    std::optional<std::string> md5 = std::nullopt) {
    // Members in a braced list are evaluated from left to right, so the URL is built from the path
    // before the path is moved away. Swapping the two would build the URL from a moved-from
    // string.
    return PlannedFile{size, "https://archive.org/download/x/" + path, std::move(path),
                       std::move(md5)};
}

TEST(MissingBytesTest, CountsOnlyWhatIsStillMissing) {
    TempDir dir;
    dir.write("done", "abc");
    dir.write("done-no-md5", "abc");
    // Same length as the file it stands for but other contents, so only the checksum can reject
    // it.
    dir.write("wrong", "abd");
    dir.write("wrong.part", std::string(1, 'x'));
    dir.write("short", "ab");
    dir.write("short.part", std::string(300, 'x'));
    dir.write("long.part", std::string(1200, 'x'));
    dir.symlink("done", "linked");
    const std::string root = *canonical_root(dir.path());
    struct Case {
        PlannedFile file;
        std::uint64_t needed;
    };
    // A finished file counts only if its size matches and, where an MD5 is planned, that matches
    // too. Otherwise the staging file's length is taken off: "wrong" needs 3 - 1 = 2 and "short"
    // needs 1000 - 300 = 700. A staging file of 1200 bytes for a planned 1000 earns nothing, so
    // all 1000 are needed. An unknown size adds 0.
    const std::vector<Case> cases = {
        {planned("done", 3, kAbc), 0},
        {planned("done-no-md5", 3), 0},
        {planned("done", 3, "900150983CD24FB0D6963F7D28E17F72"), 3},  // exact comparison
        {planned("wrong", 3, kAbc), 2},                               // staging of 1 byte
        {planned("short", 1000), 700},                                // staging of 300 bytes
        {planned("long", 1000), 1000},                                // staging longer than size
        {planned("absent", 1000), 1000},
        {planned("linked", 3), 3},  // a refused lookup counts the whole file
        {planned("unknown", std::nullopt), 0},
        {planned("empty", 0), 0},
    };
    for (const Case& c : cases) {
        auto needed = missing_bytes(root, {c.file}, interrupt_state());
        ASSERT_TRUE(needed) << c.file.local_path;
        EXPECT_EQ(*needed, c.needed) << c.file.local_path;
    }
    auto saturated = missing_bytes(root, {planned("a", kMax), planned("b", kMax), planned("c", 1)},
                                   interrupt_state());
    ASSERT_TRUE(saturated);
    EXPECT_EQ(*saturated, kMax);
}

TEST(MissingBytesTest, AClearedRunningFlagIsTheInterruptedVariant) {
    TempDir dir;
    dir.write("done", "abc");
    const std::string root = *canonical_root(dir.path());
    // The empty list is included because an interrupt must be reported even when there is no file
    // to look at, rather than a need of 0.
    for (const auto& files : {std::vector<PlannedFile>{}, {planned("done", 3, kAbc)}}) {
        auto needed = missing_bytes(root, files, interrupt_state(false));
        ASSERT_FALSE(needed);
        EXPECT_TRUE(needed.error().is<AppError::Interrupted>());
    }
}

TEST(JudgeDiskSpaceTest, EqualPassesOneByteMoreFails) {
    EXPECT_TRUE(judge_disk_space("out", 1000, IoResult<std::uint64_t>(1000)));
    auto short_by_one = judge_disk_space("out", 1001, IoResult<std::uint64_t>(1000));
    ASSERT_FALSE(short_by_one);
    const auto* e = short_by_one.error().get_if<AppError::InsufficientDiskSpace>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->required, 1001u);
    EXPECT_EQ(e->available, 1000u);
    EXPECT_EQ(e->path, "out");

    // A failed free-space query fails the check even for a need of one byte. Only the start of the
    // message is compared, because the system's own error text follows it.
    auto unknown = judge_disk_space("out", 1, unexpected(IoError::from_errno(EIO)));
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(app_error_message(unknown.error())
                    .starts_with("File operation failed: Failed to determine available disk "
                                 "space for 'out': "));
}

TEST(CheckDiskSpaceTest, NamesTheRootAsTheUserTypedIt) {
    TempDir dir;
    dir.mkdir("sub");
    // This spelling differs from the canonical one, so the path in the error shows which of the
    // two was kept.
    const std::string typed = dir / "sub/../sub";
    // A file of unknown size needs 0 bytes, so this passes however full the disk is.
    EXPECT_TRUE(check_disk_space(typed, {planned("a", std::nullopt)}, interrupt_state()));
    auto huge = check_disk_space(typed, {planned("a", kMax)}, interrupt_state());
    ASSERT_FALSE(huge);
    const auto* e = huge.error().get_if<AppError::InsufficientDiskSpace>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, typed);
    EXPECT_EQ(e->required, kMax);
}

// A user may create files in a directory that it can write and search but not list; neither
// the estimate nor the free-space query may need more.
TEST(CheckDiskSpaceTest, NeedsNoReadPermissionOnTheRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    TempDir dir;
    dir.mkdir("out/d");
    dir.write("out/d/done", "abc");
    dir.write("out/half.part", "x");
    const std::string out = dir / "out";
    // The lambda's answer comes back from the child as text, and the assertions run in the parent,
    // where a failure is recorded by this test run.
    const auto answer = testing::run_as_nobody(dir.path(), {out, dir / "out/d"}, [&] {
        // The needs are 0 for the finished file, 4 - 1 = 3 for the half-staged one and 10 for the
        // new one, 13 in all.
        const std::vector<PlannedFile> files = {planned("d/done", 3, kAbc), planned("half", 4),
                                                planned("new", 10)};
        auto canonical = canonical_root(out);
        if (!canonical)
            return app_error_message(canonical.error());
        auto needed = missing_bytes(*canonical, files, interrupt_state());
        auto checked = check_disk_space(out, files, interrupt_state());
        return (needed ? std::to_string(*needed) : app_error_message(needed.error())) + "\n" +
               (checked ? "ok" : app_error_message(checked.error()));
    });
    ASSERT_TRUE(answer) << "the child did not finish";
    if (answer->starts_with(testing::kSkipAnswer))
        GTEST_SKIP() << *answer;
    // The complete file adds nothing, the staging file of one byte saves one.
    EXPECT_EQ(*answer, "13\nok");
}

}  // namespace
}  // namespace larkfetch
