#include "selection/plan.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "downloader/collision.hpp"
#include "platform/logger.hpp"
#include "support/capture_fd.hpp"
#include "support/parsed_url.hpp"
#include "support/xml_files.hpp"
#include "utils/paths.hpp"

namespace larkfetch {
namespace {

using testing::files_named;
using testing::names_of;

// --- direct file -------------------------------------------------------------------------

TEST(SelectDirectFile, TwoPasses) {
    struct Case {
        const char* path;  // decoded file path of the download address
        std::vector<XmlFile> files;
        std::optional<std::size_t> hit;  // index of the record that is selected
    };
    const Case cases[] = {
        {"a/b.txt", files_named({"x", "a/b.txt"}), 1},
        {"a/b.txt", files_named({"/a/b.txt"}), 0},
        {"a/b.txt", files_named({"//a/b.txt", "a/b.txt"}), 0},  // first in metadata order
        // Pass 2 decodes record names, but only when pass 1 found nothing.
        {"a b.txt", files_named({"x", "a%20b.txt"}), 1},
        {"a b.txt", files_named({"a%20b.txt", "a b.txt"}), 1},
        {"a b.txt", files_named({"100%", "a%2"}), std::nullopt},
        {"A/b.txt", files_named({"a/b.txt"}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto files = c.files;
        auto selected = select_direct_file(files, ItemUrl::download("abc", c.path));
        if (!c.hit) {
            ASSERT_FALSE(selected) << c.path;
            EXPECT_EQ(app_error_message(selected.error()),
                      fmt::format("File '{}' not found in archive item 'abc'", c.path));
            continue;
        }
        ASSERT_TRUE(selected) << c.path;
        EXPECT_EQ(names_of(*selected), std::vector<std::string>{c.files[*c.hit].name});
    }
    auto all = select_direct_file(files_named({"a", "b", "c"}), ItemUrl::details("abc"));
    ASSERT_TRUE(all);
    EXPECT_EQ(names_of(*all), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SelectDirectFile, OwnListingDigestIsNotUsed) {
    auto files = files_named({"abc_files.xml", "other_files.xml", "marked", "data.bin"});
    for (auto& f : files) {
        f.md5 = "d41d8cd98f00b204e9800998ecf8427e";
        f.size = 10;
    }
    files[2].summation = true;
    auto selected = select_direct_file(files, ItemUrl::details("abc"));
    ASSERT_TRUE(selected);
    EXPECT_FALSE((*selected)[0].md5);
    EXPECT_TRUE((*selected)[1].md5);
    EXPECT_FALSE((*selected)[2].md5);
    EXPECT_TRUE((*selected)[3].md5);
    EXPECT_EQ((*selected)[0].size, 10u);
    auto direct = select_direct_file(files, ItemUrl::download("abc", "abc_files.xml"));
    ASSERT_TRUE(direct);
    EXPECT_FALSE(direct->at(0).md5);
}

// --- private files -----------------------------------------------------------------------

TEST(SkipPrivateFiles, SetsPrivateFilesAsideWithoutCookies) {
    auto files = files_named({"a", "p1", "b", "p2", "c"});
    files[1].private_ = "true";
    files[3].private_ = " 1 ";
    const VerboseLogger logger{LogSink::Stderr, nullptr};
    Result<PrivateSkip> result = unexpected(AppError::Interrupted{});
    const std::string log =
        testing::capture_fd(2, [&] { result = skip_private_files(files, false, logger); });
    ASSERT_TRUE(result);
    EXPECT_EQ(names_of(result->kept), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(result->skipped, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(log,
              "[verbose] metadata: skipped private file 'p1' (no cookies supplied)\n"
              "[verbose] metadata: skipped private file 'p2' (no cookies supplied)\n");

    auto with_cookies = skip_private_files(files, true, logger);
    ASSERT_TRUE(with_cookies);
    EXPECT_EQ(with_cookies->kept, files);
    EXPECT_TRUE(with_cookies->skipped.empty());
}

TEST(SkipPrivateFiles, OnlyPrivateFilesIsAnErrorWithNothingLogged) {
    auto files = files_named({"p1", "p2", "p3"});
    for (auto& f : files)
        f.private_ = "TRUE";
    const VerboseLogger logger{LogSink::Stderr, nullptr};
    Result<PrivateSkip> result = unexpected(AppError::Interrupted{});
    const std::string log =
        testing::capture_fd(2, [&] { result = skip_private_files(files, false, logger); });
    ASSERT_FALSE(result);
    EXPECT_EQ(app_error_message(result.error()),
              "All 3 selected file(s) are marked private in archive.org metadata and require "
              "authentication with -b/--cookies");
    EXPECT_EQ(log, "");
}

// --- download plan -----------------------------------------------------------------------

Url metadata_address(const char* text = "https://archive.org/download/ID/ID_files.xml") {
    return testing::parsed_url(text);
}

TEST(FileDownloadUrl, SegmentsAreEncodedOneByOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"dir/My File [1].pdf", "https://archive.org/download/ID/dir/My%20File%20%5B1%5D.pdf"},
        {"a/./b/../c", "https://archive.org/download/ID/a/b/c"},
        {"a|b", "https://archive.org/download/ID/a%7Cb"},
        {"100%", "https://archive.org/download/ID/100%25"},
        {"x?y#z", "https://archive.org/download/ID/x%3Fy%23z"},
        {"\xC3\xA9", "https://archive.org/download/ID/%C3%A9"},
        {"d/", "https://archive.org/download/ID/d/"},
        {"/a.txt", "https://archive.org/download/ID/a.txt"},
        {"a//b", "https://archive.org/download/ID/a//b"},
        {"q\"<>\\^`{}\x7f\x01.txt",
         "https://archive.org/download/ID/q%22%3C%3E%5C%5E%60%7B%7D%7F%01.txt"},
        {"keep!$&'()*+,;=:@~-_.txt", "https://archive.org/download/ID/keep!$&'()*+,;=:@~-_.txt"},
        {"..", "https://archive.org/download/ID"},
    };
    const Url base = metadata_address("https://archive.org/download/ID/ID_files.xml?x=1#f");
    for (const auto& [name, url] : cases) {
        EXPECT_EQ(file_download_url(base, name), url) << name;
        // The address is already in the form a URL parser writes it.
        auto reparsed = Url::parse(url);
        ASSERT_TRUE(reparsed);
        EXPECT_EQ(reparsed->href(), url) << name;
    }
}

TEST(FileDownloadUrl, BaseDirectory) {
    EXPECT_EQ(file_download_url(metadata_address("https://archive.org/x.xml"), "a"),
              "https://archive.org/a");
    EXPECT_EQ(file_download_url(metadata_address("https://archive.org/"), "a"),
              "https://archive.org/a");
    EXPECT_EQ(file_download_url(metadata_address("https://u:p@h.test:8443/d/e/f.xml?q"), "a b"),
              "https://u:p@h.test:8443/d/e/a%20b");
}

TEST(PlanFileUrls, PlansAddressesAndLocalPaths) {
    std::vector<XmlFile> files = {
        XmlFile{"/a.txt", 5, "m1", "true", false},
        XmlFile{"dir/b c.pdf", {}, {}, {}, false},
        XmlFile{"x:y", 1, {}, {}, false},
    };
    auto plan = plan_file_urls(files, metadata_address(), ".", find_collision_on_disk);
    ASSERT_TRUE(plan) << app_error_message(plan.error());
    const std::vector<PlannedFile> expected = {
        {5, "https://archive.org/download/ID/a.txt", "a.txt", "m1"},
        {{}, "https://archive.org/download/ID/dir/b%20c.pdf", "dir/b c.pdf", {}},
        {1, "https://archive.org/download/ID/x:y", sanitize_relative_path("x:y").path, {}},
    };
    EXPECT_EQ(plan->files, expected);
    EXPECT_EQ(plan->renamed, (std::vector<std::pair<std::string, std::string>>{
                                 {"/a.txt", "a.txt"}, {"x:y", expected[2].local_path}}));
}

TEST(PlanFileUrls, TheCollisionCheckSeesEveryFileAndDecides) {
    std::string seen_destination;
    std::vector<std::pair<std::string, std::string>> seen;
    bool refuse = false;
    const PathCollisionCheck check =
        [&](std::string_view destination,
            const std::vector<CollisionEntry>& entries) -> Result<void> {
        seen_destination = destination;
        seen.clear();
        for (const CollisionEntry& e : entries)
            seen.emplace_back(e.name, e.local_path);
        if (refuse)
            return unexpected(AppError{AppError::PathCollision{"p", "a", "b", "r"}});
        return {};
    };
    const auto files = files_named({"/a.txt", "x:y", "dir/b"});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/a.txt", "a.txt"}, {"x:y", sanitize_relative_path("x:y").path}, {"dir/b", "dir/b"}};

    auto plan = plan_file_urls(files, metadata_address(), "out/dir", check);
    ASSERT_TRUE(plan) << app_error_message(plan.error());
    EXPECT_EQ(seen_destination, "out/dir");
    EXPECT_EQ(seen, expected);  // metadata names, local paths, metadata order

    refuse = true;
    plan = plan_file_urls(files, metadata_address(), "out/dir", check);
    ASSERT_FALSE(plan);
    EXPECT_EQ(app_error_message(plan.error()),
              "Path collision for 'p': 'a' conflicts with 'b' (r)");
}

TEST(PlanFileUrls, SameLocalPathIsACollision) {
    const std::string local = sanitize_relative_path("a:b").path;
    auto plan = plan_file_urls(files_named({"a:b", "z", local.c_str()}), metadata_address(), ".",
                               find_collision_on_disk);
    ASSERT_FALSE(plan);
    EXPECT_EQ(app_error_message(plan.error()),
              fmt::format("Path collision for '{}': 'a:b' conflicts with '{}' (both entries map to "
                          "the same destination path)",
                          local, local));
}

TEST(PlanFileUrls, StagingAndDirectoryClashesAreCollisions) {
    struct Case {
        std::vector<const char*> names;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"x", "x.part"},
         "Path collision for 'x.part': 'x' conflicts with 'x.part' (destination path collides "
         "with staging '.part' path)"},
        {{"docs", "docs/x.pdf"},
         "Path collision for 'docs': 'docs' conflicts with 'docs/x.pdf' (directory path collides "
         "with destination path)"},
        {{"docs/x.pdf", "docs"},
         "Path collision for 'docs': 'docs/x.pdf' conflicts with 'docs' (destination path "
         "collides with directory path)"},
    };
    for (const Case& c : cases) {
        std::vector<XmlFile> files;
        for (const char* n : c.names)
            files.push_back(XmlFile{n, {}, {}, {}, false});
        auto plan = plan_file_urls(files, metadata_address(), ".", find_collision_on_disk);
        ASSERT_FALSE(plan) << c.message;
        EXPECT_EQ(app_error_message(plan.error()), c.message);
    }
}

}  // namespace
}  // namespace larkfetch
