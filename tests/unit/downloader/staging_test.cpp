/*
 * Drives the helpers that put a download's bytes on disk: naming the staging file, opening it,
 * removing it, creating its parent directories and renaming it to the final name. The tests build
 * real files, links and FIFOs in a temporary directory, call a helper with a root and a path
 * relative to it, then look at the directory again. Links lead into a second temporary directory,
 * so an escape from the root would show up there. The last test chains the helpers in the order a
 * download needs them, under a user with fewer rights.
 */
#include "downloader/staging.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloader/fs_safety.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

using testing::TempDir;

// The suffix follows the existing extension instead of replacing it, so "a.pdf" and "a.txt" in one
// directory get different staging names.
TEST(PartPathTest, AppendsToTheLastComponent) {
    EXPECT_EQ(part_path("a.bin"), "a.bin.part");
    EXPECT_EQ(part_path("a"), "a.part");
    EXPECT_EQ(part_path("docs/a.pdf"), "docs/a.pdf.part");
}

TEST(OpenPartFileTest, OpensOrCreatesWithoutChangingWhatIsThere) {
    TempDir dir;
    dir.mkdir("d");
    dir.write("d/x.part", "12345");
    {
        // The result has two layers: the outer one fails on an error, the inner one is empty when
        // there is no file. Both must be checked before the descriptor is used.
        auto existing = open_existing_part_file(dir.path(), "d/x.part");
        ASSERT_TRUE(existing);
        ASSERT_TRUE(*existing);
        // Two bytes at offset 1 replace the "23" of "12345". The "45" behind them survives only if
        // opening did not truncate the file.
        ASSERT_TRUE(write_fully_at((*existing)->get(), "ab", 1));
    }
    EXPECT_EQ(dir.read("d/x.part"), "1ab45");
    {
        // The first descriptor was closed with its block; were it still open, this open would be
        // refused as in use. Offset 5 is the end of the file, so the write extends it to seven
        // bytes.
        auto opened = open_part_file(dir.path(), "d/x.part");
        ASSERT_TRUE(opened);
        ASSERT_TRUE(write_fully_at(opened->get(), "67", 5));
    }
    EXPECT_EQ(dir.read("d/x.part"), "1ab4567");

    auto missing = open_existing_part_file(dir.path(), "d/new.part");
    // A missing file is a success with an empty inner value, not an error, and asking for it
    // creates nothing.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(dir.exists("d/new.part"));
    auto created = open_part_file(dir.path(), "d/new.part");
    ASSERT_TRUE(created);
    EXPECT_EQ(dir.read("d/new.part"), "");
}

// Two runs on one output directory: whoever opens a staging file first holds it until it lets
// go, and the other is refused before it can write a byte.
TEST(OpenPartFileTest, AStagingFileHeldByAnotherDownloadIsRefused) {
    TempDir dir;
    dir.write("x.part", "12345");
    // The error names the path below the resolved root, which can differ from dir.path() when the
    // temporary directory is itself reached through a link.
    const std::string in_use = "File operation failed: Partial file '" +
                               *canonical_root(dir.path()) +
                               "/x.part' is in use by another download";
    {
        auto first = open_existing_part_file(dir.path(), "x.part");
        ASSERT_TRUE(first);
        ASSERT_TRUE(*first);
        // Both opens come from one process, so the hold has to belong to the open descriptor. A
        // lock owned by the whole process would let this second open through.
        auto second = open_existing_part_file(dir.path(), "x.part");
        ASSERT_FALSE(second);
        EXPECT_EQ(app_error_message(second.error()), in_use);
        auto third = open_part_file(dir.path(), "x.part");
        ASSERT_FALSE(third);
        EXPECT_EQ(app_error_message(third.error()), in_use);
        EXPECT_EQ(dir.read("x.part"), "12345");
    }
    // Let go with the descriptor.
    EXPECT_TRUE(open_part_file(dir.path(), "x.part"));
}

// A link at the staging path, even a dangling one, must never lead to a file being created or
// written outside the root.
TEST(OpenPartFileTest, NeverWritesThroughALinkOrIntoAFifo) {
    TempDir outside;
    TempDir dir;
    // The target "victim" does not exist, so an open that followed the link while creating would
    // make it in the other directory. The link "up" tests the same escape through a directory in
    // the middle of the path.
    dir.symlink(outside / "victim", "x.part");
    dir.symlink(outside.path(), "up");
    dir.fifo("p.part");
    for (const std::string rel : {"x.part", "up/y.part", "p.part"}) {
        auto opened = open_part_file(dir.path(), rel);
        ASSERT_FALSE(opened) << rel;
    }
    EXPECT_FALSE(outside.exists("victim"));
    EXPECT_FALSE(outside.exists("y.part"));
    const std::string root = *canonical_root(dir.path());
    EXPECT_EQ(app_error_message(open_part_file(dir.path(), "p.part").error()),
              "File operation failed: Refusing non-regular file target '" + root + "/p.part'");
}

TEST(OpenPartFileTest, FifoSwappedInAfterTheWalkIsRefusedWithoutBlocking) {
    TempDir dir;
    dir.fifo("p");
    // The descriptor-level call the staging open ends with: a FIFO without a reader fails at
    // once instead of waiting for one.
    auto root = open_directory(dir.path());
    ASSERT_TRUE(root);
    // Nothing ever opens the other end of this FIFO, so a blocking open in either direction would
    // hang the test.
    auto opened = open_write_at(root->get(), "p", CreateMode::OpenAlways);
    ASSERT_FALSE(opened);
    auto read = open_read_at(root->get(), "p");
    ASSERT_TRUE(read);  // opens without waiting for a writer; the kind check refuses it
    // The kind is read from the open descriptor, not from the path, so a later swap of the name
    // cannot change the answer.
    EXPECT_EQ(stat_fd(read->get())->kind, EntryKind::Other);
}

TEST(RemoveUnderRootTest, RemovesFilesAndTreatsMissingAsDone) {
    TempDir outside;
    outside.write("keep", "k");
    TempDir dir;
    dir.write("a.part", "x");
    dir.symlink(outside / "keep", "l.part");
    EXPECT_TRUE(remove_under_root(dir.path(), "a.part"));
    EXPECT_FALSE(dir.exists("a.part"));
    EXPECT_TRUE(remove_under_root(dir.path(), "a.part"));
    EXPECT_TRUE(remove_under_root(dir.path(), "no/such/dir/a.part"));
    // A link at the name is refused: it is neither followed nor removed, so the link and its
    // target both remain.
    EXPECT_FALSE(remove_under_root(dir.path(), "l.part"));
    EXPECT_TRUE(outside.exists("keep"));
    EXPECT_TRUE(dir.exists("l.part"));
}

TEST(CreateParentDirsTest, CreatesEachLevelAndRefusesWhatIsInTheWay) {
    TempDir outside;
    TempDir dir;
    const std::string root = *canonical_root(dir.path());
    // The last component is taken as the file's name and is not created: "a/b/file.bin" yields the
    // directories "a" and "a/b".
    ASSERT_TRUE(create_parent_dirs_under_root(root, "a/b/file.bin"));
    EXPECT_TRUE(dir.exists("a/b"));
    EXPECT_FALSE(dir.exists("a/b/file.bin"));
    ASSERT_TRUE(create_parent_dirs_under_root(root, "a/b/other.bin"));  // already there

    dir.write("f", "");
    dir.symlink(outside.path(), "l");
    EXPECT_EQ(app_error_message(create_parent_dirs_under_root(root, "f/x").error()),
              "File operation failed: Cannot create directory '" + root +
                  "/f': existing path is not a directory");
    // The error names "l", the first component in the way, and the walk stops there before "sub"
    // is made behind the link.
    EXPECT_EQ(app_error_message(create_parent_dirs_under_root(root, "l/sub/x").error()),
              "File operation failed: Refusing symlinked directory '" + root + "/l'");
    EXPECT_FALSE(outside.exists("sub"));
}

TEST(PromotePartFileTest, RenamesOverTheFinalNameAndNeedsARegularStagingFile) {
    TempDir dir;
    const std::string root = *canonical_root(dir.path());
    dir.mkdir("d");
    dir.write("d/x.part", "new");
    dir.write("d/x", "old");
    // The caller passes the final name and the staging name is derived from it: "d/x" is fetched
    // from "d/x.part".
    ASSERT_TRUE(promote_part_file(root, "d/x"));
    EXPECT_EQ(dir.read("d/x"), "new");
    EXPECT_FALSE(dir.exists("d/x.part"));

    EXPECT_FALSE(promote_part_file(root, "d/x"));  // no staging file any more
    // The link resolves within its own directory to "d/x", a regular file, and is still refused:
    // the staging name itself is judged, not what it points to.
    dir.symlink("x", "d/y.part");
    EXPECT_EQ(app_error_message(promote_part_file(root, "d/y").error()),
              "File operation failed: Refusing symlink target '" + root + "/d/y.part'");
}

// A user who may write and search the root and its directories, but not list them, can do
// everything a download does below them.
TEST(WriteOnlyRootTest, EveryStepOfADownloadNeedsOnlyWriteAndSearchPermission) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    TempDir dir;
    dir.mkdir("out/d");
    dir.write("out/d/old.bin", "abc");
    const std::string out = dir / "out";
    // The lambda reports its steps as text because it runs in a child process, where a failed
    // assertion would not reach this test's result.
    const auto answer = testing::run_as_nobody(dir.path(), {out, dir / "out/d"}, [&] {
        std::string steps;
        const auto step = [&steps](std::string_view what, const std::string& result) {
            steps += std::string(what) + ": " + result + "\n";
        };
        const auto said = [](const Result<void>& r) {
            return r ? std::string("ok") : app_error_message(r.error());
        };
        auto root = canonical_root(out);
        if (!root)
            return app_error_message(root.error());
        auto old = lookup_under_root(*root, "d/old.bin");
        step("lookup", !old   ? app_error_message(old.error())
                       : *old ? "size " + std::to_string((*old)->second.size)
                              : "absent");
        // From here the steps build on one another: these parents hold the staging file, whose
        // four bytes are then renamed and opened under the final name.
        step("create parents", said(create_parent_dirs_under_root(*root, "d/new/deeper/f.bin")));
        auto staged = open_part_file(out, "d/new/deeper/f.bin.part");
        step("open staging", !staged ? app_error_message(staged.error())
                             : write_fully_at(staged->get(), "data", 0) ? "ok"
                                                                        : "short write");
        step("promote", said(promote_part_file(out, "d/new/deeper/f.bin")));
        auto read = open_regular_under_root(*root, "d/new/deeper/f.bin");
        step("open for reading", read ? "ok" : app_error_message(read.error().error));
        step("remove", said(remove_under_root(out, "d/old.bin")));
        return steps;
    });
    ASSERT_TRUE(answer) << "the child did not finish";
    if (answer->starts_with(testing::kSkipAnswer))
        GTEST_SKIP() << *answer;
    // Comparing the whole transcript makes a failed step show its own name and error text.
    EXPECT_EQ(*answer,
              "lookup: size 3\ncreate parents: ok\nopen staging: ok\npromote: ok\nopen for "
              "reading: ok\nremove: ok\n");
    EXPECT_EQ(dir.read("out/d/new/deeper/f.bin"), "data");
    EXPECT_FALSE(dir.exists("out/d/old.bin"));
}

}  // namespace
}  // namespace larkfetch
