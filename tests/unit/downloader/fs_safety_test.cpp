#include "downloader/fs_safety.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "downloader/staging.hpp"
#include "support/child_process.hpp"
#include "support/fs_mounts.hpp"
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

template <typename T>
std::string outcome(const Result<T>& r) {
    return r ? "ok" : text_of(r.error());
}

template <typename T>
std::string os_outcome(const IoResult<T>& r) {
    if (r)
        return "opened";
    return os_error_code(r.error()) == ELOOP ? "ELOOP" : r.error().text();
}

// A lookup's answer: the error, "absent", or the size found.
std::string found(const Result<std::optional<std::pair<std::string, EntryInfo>>>& r) {
    if (!r)
        return text_of(r.error());
    return *r ? "size " + std::to_string((*r)->second.size) : "absent";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A mount below the root leads into another tree, like a link, wherever that tree lies: every
// walk refuses to cross one, while the root itself may be a mount point. The mounts exist only
// in a child's own mount namespace.
TEST(MountPointTest, AMountBelowTheRootIsRefusedLikeALinkByEveryWalk) {
    TempDir outside;
    outside.mkdir("dir");
    outside.write("dir/keep", "k");
    outside.write("victim", "old");
    TempDir chosen;  // mounted as a root of its own
    TempDir dir;
    dir.mkdir("sub");
    dir.mkdir("deep/mnt");
    dir.mkdir("as-root");
    for (const std::string file : {"a.bin", "b.bin.part", "c"})
        dir.write(file, "");
    dir.write("c.part", "new");
    const std::string root = *canonical_root(dir.path());
    const std::string mounted_root = root + "/as-root";

    const auto answer = testing::run_in_child([&] {
        if (std::string why = testing::enter_private_mount_namespace(); !why.empty())
            return std::string(testing::kSkipAnswer) + why;
        for (const auto& [source, target] : std::vector<std::pair<std::string, std::string>>{
                 {outside / "dir", root + "/sub"},
                 {outside / "dir", root + "/deep/mnt"},
                 {outside / "victim", root + "/a.bin"},
                 {outside / "victim", root + "/b.bin.part"},
                 {outside / "victim", root + "/c"},
                 {chosen.path(), mounted_root}})
            if (std::string why = testing::bind_mount(source, target); !why.empty())
                return std::string(testing::kSkipAnswer) + why;
        std::string out;
        const auto line = [&out](std::string_view what, const std::string& result) {
            out += std::string(what) + ": " + result + "\n";
        };
        line("lookup sub/keep", found(lookup_under_root(root, "sub/keep")));
        line("lookup deep/mnt/keep", found(lookup_under_root(root, "deep/mnt/keep")));
        line("lookup a.bin", found(lookup_under_root(root, "a.bin")));
        line("resolve sub", outcome(resolve_target_path(root, "sub", true)));
        line("open sub/x.part", outcome(open_part_file(root, "sub/x.part")));
        line("open b.bin.part", outcome(open_part_file(root, "b.bin.part")));
        line("create sub/new/x", outcome(create_parent_dirs_under_root(root, "sub/new/x")));
        line("create deep/mnt/new/x",
             outcome(create_parent_dirs_under_root(root, "deep/mnt/new/x")));
        line("remove sub/keep", outcome(remove_under_root(root, "sub/keep")));
        line("promote sub/keep", outcome(promote_part_file(root, "sub/keep")));
        line("promote c", outcome(promote_part_file(root, "c")));
        // The descriptor-level opens refuse the crossing themselves, as they must when a
        // mount appears after the walk looked at the name.
        auto root_dir = open_directory(root);
        if (!root_dir)
            return std::string("cannot open the root");
        line("open_directory_at sub", os_outcome(open_directory_at(root_dir->get(), "sub")));
        line("open_read_at a.bin", os_outcome(open_read_at(root_dir->get(), "a.bin")));
        line("open_write_at a.bin",
             os_outcome(open_write_at(root_dir->get(), "a.bin", CreateMode::OpenAlways)));
        // A root that is a mount point itself is the user's choice.
        line("root create n/x", outcome(create_parent_dirs_under_root(mounted_root, "n/x")));
        auto staged = open_part_file(mounted_root, "n/x.part");
        line("root write n/x.part", !staged                                 ? outcome(staged)
                                    : write_fully_at(staged->get(), "z", 0) ? "ok"
                                                                            : "short write");
        line("root lookup n/x.part", found(lookup_under_root(mounted_root, "n/x.part")));
        return out;
    });
    ASSERT_TRUE(answer) << "the child did not finish";
    if (answer->starts_with(testing::kSkipAnswer))
        GTEST_SKIP() << *answer;

    const std::string fail = "File operation failed: ";
    const std::string linked_sub =
        fail + "Refusing symlinked directory component '" + root + "/sub'";
    EXPECT_EQ(lines_of(*answer),
              (std::vector<std::string>{
                  "lookup sub/keep: " + linked_sub,
                  "lookup deep/mnt/keep: " + fail + "Refusing symlinked directory component '" +
                      root + "/deep/mnt'",
                  "lookup a.bin: " + fail + "Refusing symlink target '" + root + "/a.bin'",
                  "resolve sub: " + fail + "Refusing symlink target '" + root + "/sub'",
                  "open sub/x.part: " + linked_sub,
                  "open b.bin.part: " + fail + "Refusing symlink target '" + root + "/b.bin.part'",
                  "create sub/new/x: " + fail + "Refusing symlinked directory '" + root + "/sub'",
                  "create deep/mnt/new/x: " + fail + "Refusing symlinked directory '" + root +
                      "/deep/mnt'",
                  "remove sub/keep: " + linked_sub,
                  "promote sub/keep: " + linked_sub,
                  // A name the kernel keeps as a mount point is never replaced by a rename.
                  "promote c: " + fail + "Device or resource busy (os error 16)",
                  "open_directory_at sub: ELOOP",
                  "open_read_at a.bin: ELOOP",
                  "open_write_at a.bin: ELOOP",
                  "root create n/x: ok",
                  "root write n/x.part: ok",
                  "root lookup n/x.part: size 1",
              }));
    EXPECT_EQ(outside.read("dir/keep"), "k");
    EXPECT_EQ(outside.read("victim"), "old");
    EXPECT_FALSE(outside.exists("dir/new"));
    EXPECT_FALSE(outside.exists("dir/x.part"));
    EXPECT_FALSE(dir.exists("sub/new"));
    EXPECT_EQ(dir.read("c.part"), "new");
    EXPECT_EQ(chosen.read("n/x.part"), "z");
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
