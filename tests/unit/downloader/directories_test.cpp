/*
 * Tests how a target directory is accepted or refused in download mode, which may create it, and
 * in check mode, which must leave the disk alone. Both modes refuse the same unusable paths but
 * word the error with their own label. The resolver on top picks the mode from a flag and falls
 * back to the current directory when no path is given.
 */
#include "downloader/directories.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

using testing::TempDir;

TEST(PrepareDirTest, RefusesUnusablePathsWithTheModesLabel) {
    TempDir dir;
    dir.write("file", "");
    // The link's target is never created, so "broken" exists as a link but leads nowhere.
    dir.symlink(dir / "gone", "broken");
    struct Case {
        std::string path;
        std::string output;  // download-mode message
        std::string check;   // check-mode message
    };
    const std::vector<Case> cases = {
        {"", "Output directory path must not be empty", "Check directory path must not be empty"},
        {dir / "file", "Output path '" + (dir / "file") + "' exists and is not a directory",
         "Check path '" + (dir / "file") + "' exists and is not a directory"},
        {dir / "broken", "Output path '" + (dir / "broken") + "' is a broken symlink",
         "Check path '" + (dir / "broken") + "' is a broken symlink"},
    };
    for (const Case& c : cases) {
        auto out = prepare_output_dir(c.path);
        ASSERT_FALSE(out) << c.path;
        EXPECT_EQ(app_error_message(out.error()), "File operation failed: " + c.output);
        auto check = prepare_check_dir(c.path);
        ASSERT_FALSE(check) << c.path;
        EXPECT_EQ(app_error_message(check.error()), "File operation failed: " + c.check);
    }
    // Download mode creates missing directories, so this shows it did not create one through the
    // dangling link.
    EXPECT_FALSE(dir.exists("gone"));
}

TEST(PrepareDirTest, DownloadModeCreatesMissingParentsCheckModeDoesNot) {
    TempDir dir;
    const std::string missing = dir / "a/b/c";
    // Check mode has to run first: once download mode has created the path, there is no missing
    // directory left to refuse.
    auto check = prepare_check_dir(missing);
    ASSERT_FALSE(check);
    EXPECT_EQ(app_error_message(check.error()),
              "File operation failed: Check directory '" + missing + "' does not exist");
    EXPECT_FALSE(dir.exists("a"));

    auto out = prepare_output_dir(missing);
    ASSERT_TRUE(out) << app_error_message(out.error());
    EXPECT_TRUE(dir.exists("a/b/c"));
    // Both modes must return the same path for the same directory.
    EXPECT_EQ(*out, *prepare_check_dir(missing));

    auto under_file = prepare_output_dir(dir / "a/b/c");  // exists now: returned again
    EXPECT_TRUE(under_file);
    dir.write("f", "");
    // A regular file cannot have children, so creation fails. Only the part of the message that
    // names the path is compared.
    auto blocked = prepare_output_dir(dir / "f/sub");
    ASSERT_FALSE(blocked);
    EXPECT_NE(app_error_message(blocked.error()).find("output directory '" + (dir / "f/sub")),
              std::string::npos);
}

TEST(ResolveTargetDirTest, DefaultsToTheCurrentDirectoryAndFollowsTheMode) {
    TempDir dir;
    const std::string missing = dir / "new";
    // True selects check mode. It must precede the call with false, which creates the directory.
    EXPECT_FALSE(resolve_target_dir(missing, true));
    EXPECT_FALSE(dir.exists("new"));
    EXPECT_TRUE(resolve_target_dir(missing, false));
    EXPECT_TRUE(dir.exists("new"));
    auto here = resolve_target_dir(std::nullopt, true);
    ASSERT_TRUE(here);
    EXPECT_EQ(*here, *current_directory());
}

}  // namespace
}  // namespace larkfetch
