#include "downloader/fs_safety.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

using testing::TempDir;

std::string text_of(const AppError& e) {
    return app_error_message(e);
}

TEST(ValidateRelativePathTest, KeepsNormalComponentsAndRefusesEverythingElse) {
    struct Case {
        std::string input;
        std::vector<std::string> components;  // empty: refused
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a/b.txt", {"a", "b.txt"}, ""},
        {"a//./b.txt/", {"a", "b.txt"}, ""},
        {"a\\b", {"a", "b"}, ""},
        {"a/./b/", {"a", "b"}, ""},
        {".hidden", {".hidden"}, ""},
        {"", {}, "Destination path must not be empty"},
        {"./a", {}, "Refusing unsafe destination path './a'"},
        {"../a", {}, "Refusing unsafe destination path '../a'"},
        {"a/../b", {}, "Refusing unsafe destination path 'a/../b'"},
        {"/a", {}, "Refusing unsafe destination path '/a'"},
        {"\\a", {}, "Refusing unsafe destination path '\\a'"},
        {"C:a", {}, "Refusing unsafe destination path 'C:a'"},
        {"//srv/share/x", {}, "Refusing unsafe destination path '//srv/share/x'"},
        {".", {}, "Refusing unsafe destination path '.'"},
        {"/", {}, "Refusing unsafe destination path '/'"},
        {"a/..", {}, "Refusing unsafe destination path 'a/..'"},
    };
    for (const Case& c : cases) {
        auto v = validate_relative_path(c.input);
        if (c.components.empty()) {
            ASSERT_FALSE(v) << c.input;
            EXPECT_EQ(text_of(v.error()), "File operation failed: " + c.message) << c.input;
        } else {
            ASSERT_TRUE(v) << c.input;
            EXPECT_EQ(v->components, c.components) << c.input;
        }
    }
}

// An output root with one of each kind of entry the walk must tell apart.
class WalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("f", "file");
        dir.mkdir("d/sub");
        dir.write("d/inner", "x");
        dir.symlink("d", "ld");      // a link to a directory inside the root
        dir.symlink("f", "lf");      // a link to a file inside the root
        dir.symlink("/etc", "out");  // a link that leaves the root
        dir.fifo("p");
        root = *canonical_root(dir.path());
    }
    TempDir dir;
    std::string root;
};

TEST_F(WalkTest, RefusesLinksFilesInTheWayAndNonRegularTargets) {
    struct Case {
        std::string relative;
        std::string message;  // with {root} for the canonical root
    };
    const std::vector<Case> cases = {
        {"ld/inner", "Refusing symlinked directory component '{root}/ld'"},
        {"out/passwd", "Refusing symlinked directory component '{root}/out'"},
        {"f/x", "Expected directory at '{root}/f', found non-directory"},
        {"p/x", "Expected directory at '{root}/p', found non-directory"},
        {"lf", "Refusing symlink target '{root}/lf'"},
        {"ld", "Refusing symlink target '{root}/ld'"},
        {"d", "Refusing non-regular file target '{root}/d'"},
        {"p", "Refusing non-regular file target '{root}/p'"},
    };
    for (const Case& c : cases) {
        std::string expected = c.message;
        expected.replace(expected.find("{root}"), 6, root);
        for (const bool allow_missing : {false, true}) {
            auto r = resolve_under_root(root, c.relative, allow_missing);
            ASSERT_FALSE(r) << c.relative;
            EXPECT_EQ(r.error().cause, SafePathCause::Refusal) << c.relative;
            EXPECT_EQ(text_of(r.error().error), "File operation failed: " + expected);
        }
    }
}

TEST_F(WalkTest, MissingEntriesAreAbsentOnlyWhenAllowed) {
    for (const std::string rel : {"missing", "nowhere/deeper/x", "d/missing"}) {
        auto found = resolve_under_root(root, rel, true);
        ASSERT_TRUE(found) << rel;
        EXPECT_EQ(found->path, root + "/" + rel);
        EXPECT_FALSE(found->metadata);
        auto lookup = lookup_under_root(root, rel);
        ASSERT_TRUE(lookup);
        EXPECT_FALSE(*lookup);

        auto refused = resolve_under_root(root, rel, false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().cause, SafePathCause::SystemError);
        EXPECT_NE(text_of(refused.error().error).find("No such file or directory"),
                  std::string::npos);
    }
    auto existing = lookup_under_root(root, "d/inner");
    ASSERT_TRUE(existing && *existing);
    EXPECT_EQ((*existing)->first, root + "/d/inner");
    EXPECT_EQ((*existing)->second, (EntryInfo{EntryKind::Regular, 1}));
}

// The free-space estimate looks names up below one open root; it must see exactly what a
// lookup by the root's path sees, refusals and their texts included.
TEST_F(WalkTest, LookupsBelowAnOpenRootMatchLookupsByPath) {
    auto open = open_root(root);
    ASSERT_TRUE(open);
    for (const std::string rel :
         {"f", "d/inner", "missing", "nowhere/deeper/x", "d/missing", "ld/inner", "out/passwd",
          "f/x", "p/x", "lf", "ld", "d", "p", "../f", "/etc/passwd", "C:x", ""}) {
        auto by_path = lookup_under_root(root, rel);
        auto below_open = lookup_under_root(*open, rel);
        ASSERT_EQ(bool(by_path), bool(below_open)) << rel;
        if (by_path)
            EXPECT_EQ(*by_path, *below_open) << rel;
        else
            EXPECT_EQ(text_of(by_path.error()), text_of(below_open.error())) << rel;
    }
    auto missing = open_root(root + "/nowhere");
    ASSERT_FALSE(missing);
    EXPECT_NE(text_of(missing.error()).find("No such file or directory"), std::string::npos);
}

TEST_F(WalkTest, OpenRegularReadsFilesAndNeverBlocksOnAFifo) {
    auto file = open_regular_under_root(root, "d/inner");
    ASSERT_TRUE(file);
    // The FIFO is refused at the walk; opening it for reading would otherwise wait for a
    // writer forever (the test's own time limit guards this).
    auto fifo = open_regular_under_root(root, "p");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().cause, SafePathCause::Refusal);
    auto missing = open_regular_under_root(root, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().cause, SafePathCause::SystemError);
}

TEST_F(WalkTest, CanonicalRootNeedsAnExistingDirectory) {
    auto via_link = canonical_root(dir / "ld");
    ASSERT_TRUE(via_link);
    EXPECT_EQ(*via_link, root + "/d");

    auto on_file = canonical_root(dir / "f");
    ASSERT_FALSE(on_file);
    EXPECT_EQ(text_of(on_file.error()),
              "File operation failed: Destination root '" + (dir / "f") + "' is not a directory");

    auto missing = canonical_root(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(text_of(missing.error()).find("No such file or directory"), std::string::npos);
}

// The short way (a root that is canonical already) must give what realpath gives, and only
// take a spelling that realpath would leave as it is.
// The same table opens the root: the open one is the root canonical_root names, and it
// fails where canonical_root fails, with its text.
TEST_F(WalkTest, CanonicalRootTakesTheShortWayOnlyForACanonicalSpelling) {
    struct Case {
        std::string given;
        bool short_way;
    };
    const std::vector<Case> cases = {
        {root, true},
        {root + "/d", true},
        {root + "/d/sub", true},
        {"/", true},
        {root + "/", false},
        {root + "//d", false},
        {root + "/./d", false},
        {root + "/d/..", false},
        {root + "/d/sub/../sub", false},
        {root + "/ld", false},      // a link to a directory in the root
        {root + "/ld/sub", false},  // a link on the way
        {root + "/out", false},     // a link that leaves the root
        {root + "/f", false},       // not a directory
        {root + "/missing", false},
        {"d", false},  // relative
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_canonical_directory(c.given), c.short_way) << c.given;
        auto canonical = canonical_root(c.given);
        auto real = canonical_path(c.given);
        auto opened = open_canonical_root(c.given);
        if (real && stat_path(*real, true)->kind == EntryKind::Directory) {
            ASSERT_TRUE(canonical) << c.given;
            EXPECT_EQ(*canonical, *real) << c.given;
            ASSERT_TRUE(opened) << c.given;
            EXPECT_EQ(opened->path, *real) << c.given;
            EXPECT_EQ(stat_fd(opened->dir.get())->kind, EntryKind::Directory) << c.given;
        } else {
            EXPECT_FALSE(canonical) << c.given;
            ASSERT_FALSE(opened) << c.given;
            EXPECT_EQ(text_of(opened.error()), text_of(canonical.error())) << c.given;
        }
    }
    // A file directly in the root gets the open root as its parent.
    auto walked = walk_under_root(*open_canonical_root(root), "f", false);
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->parent.valid());
    EXPECT_EQ(walked->target.path, root + "/f");
}

TEST(EnsureDirComponentTest, OnlyARealDirectoryPasses) {
    EXPECT_TRUE(ensure_dir_component("/r/a", EntryInfo{EntryKind::Directory, 0}));
    const auto message = [](EntryKind kind) {
        return app_error_message(ensure_dir_component("/r/a", EntryInfo{kind, 0}).error());
    };
    EXPECT_EQ(message(EntryKind::Symlink),
              "File operation failed: Refusing symlinked directory '/r/a'");
    for (const EntryKind kind : {EntryKind::Regular, EntryKind::Other})
        EXPECT_EQ(message(kind),
                  "File operation failed: Cannot create directory '/r/a': existing path is not a "
                  "directory");
}

}  // namespace
}  // namespace larkfetch
