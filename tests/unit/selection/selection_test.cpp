#include "selection/filter.hpp"
#include "selection/glob.hpp"
#include "selection/item_url.hpp"
#include "selection/plan.hpp"

#include "ui/theme/palette.hpp"
#include "utils/paths.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/capture_fd.hpp"

namespace larkfetch {
namespace {

XmlFile named(std::string name) {
    return XmlFile{std::move(name), {}, {}, {}, false};
}

std::vector<XmlFile> files_named(std::initializer_list<const char*> names) {
    std::vector<XmlFile> out;
    for (const char* n : names)
        out.push_back(named(n));
    return out;
}

std::vector<std::string> names_of(const std::vector<XmlFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.name);
    return out;
}

// --- item address ------------------------------------------------------------------------

TEST(ParseItemUrl, AcceptedAddresses) {
    const std::pair<const char*, ItemUrl> cases[] = {
        {"https://archive.org/details/abc", ItemUrl::details("abc")},
        {"https://archive.org/details/abc/", ItemUrl::details("abc")},
        {"https://archive.org/details/abc?tab=files#top", ItemUrl::details("abc")},
        {"https://archive.org/details/a.b@c_d-e", ItemUrl::details("a.b@c_d-e")},
        {"HTTPS://ARCHIVE.org:443/details/abc/?tab=files#top", ItemUrl::details("abc")},
        {"https://archive.org\\details\\abc", ItemUrl::details("abc")},
        {"https://archive.org/details/x/%2e%2e/abc", ItemUrl::details("abc")},
        {"https://archive.org/download/abc/dir/file%20name.txt",
         ItemUrl::download("abc", "dir/file name.txt")},
        {"https://archive.org/download/abc/dir/file name.txt",
         ItemUrl::download("abc", "dir/file name.txt")},
        {"https://archive.org/download/abc/%C3%A9.txt", ItemUrl::download("abc", "\xC3\xA9.txt")},
        {"https://archive.org/download/abc/a%2Fb", ItemUrl::download("abc", "a/b")},
        {"https://archive.org/download/abc/a+b%2b", ItemUrl::download("abc", "a+b+")},
    };
    for (const auto& [input, expected] : cases) {
        auto item = parse_item_url(input);
        ASSERT_TRUE(item) << input << ": " << app_error_message(item.error());
        EXPECT_EQ(*item, expected) << input;
    }
}

TEST(ParseItemUrl, RefusedAddressesEchoTheInput) {
    const char* refused[] = {
        "https://archive.org/details/abc//",
        "https://archive.org/details/abc/extra",
        "https://archive.org/details/",
        "https://archive.org/details/a%20b",
        "https://archive.org/details/..",
        "https://archive.org/download/abc",
        "https://archive.org/download/abc/",
        "https://archive.org/download/abc/dir/",
        "https://archive.org/download/abc/a//b",
        "https://archive.org/download/abc/a%2F%2Fb",
        "https://archive.org/download/abc/%2Fetc",
        "https://archive.org/download/abc/a%2F",
        "https://archive.org/download/abc/x%00",
        "https://archive.org/download/abc/x%4",
        "https://archive.org/download/abc/x%",
        "https://archive.org/download/abc/x%zz",
        "https://archive.org/download/abc/%C3",
        "https://archive.org/download//file",
        "https://archive.org/download/abc/%2e%2e/x",
        "https://archive.org/other/abc",
        "https://archive.org/",
        "http://archive.org/details/abc",
        "https://archive.org:8443/details/abc",
        "https://www.archive.org/details/abc",
        "https://archive.org./details/abc",
        "https://example.com/details/abc",
        "archive.org/details/abc",
        "not a url",
        "",
    };
    for (const char* input : refused) {
        auto item = parse_item_url(input);
        ASSERT_FALSE(item) << input;
        EXPECT_EQ(app_error_message(item.error()),
                  fmt::format("Invalid archive.org URL: {}. Expected format: "
                              "https://archive.org/details/<identifier>[/] or "
                              "https://archive.org/download/<identifier>/<path>",
                              input));
    }
}

TEST(ParseItemUrl, CredentialsAreNeverEchoed) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@archive.org/details/x", "https://<redacted>@archive.org/details/x"},
        {"https://user@archive.org/details/x", "https://<redacted>@archive.org/details/x"},
        {"https://:pw@archive.org/details/x", "https://<redacted>@archive.org/details/x"},
        {"http://u:p@example.com/other", "http://<redacted>@example.com/other"},
    };
    for (const auto& [input, shown] : cases) {
        auto item = parse_item_url(input);
        ASSERT_FALSE(item) << input;
        const auto* e = item.error().get_if<AppError::UrlFormat>();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->text, shown);
    }
}

TEST(PercentDecodePath, Rules) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a%20b", "a b"},       {"%41%6a%4A", "AjJ"},  {"a+b", "a+b"},
        {"%C3%A9", "\xC3\xA9"}, {"plain", "plain"},    {"", ""},
        {"%", std::nullopt},    {"x%4", std::nullopt}, {"%4g", std::nullopt},
        {"%00", std::nullopt},  {"%C3", std::nullopt}, {"\xC3", std::nullopt},
        {"%%41", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(percent_decode_path(text), expected) << text;
    EXPECT_EQ(percent_decode_path(std::string_view("a\0b", 3)), std::nullopt);
}

TEST(MetadataUrl, SameForBothKindsOfAddress) {
    EXPECT_EQ(metadata_url(ItemUrl::details("abc")),
              "https://archive.org/download/abc/abc_files.xml");
    EXPECT_EQ(metadata_url(ItemUrl::download("abc", "dir/x.pdf")),
              "https://archive.org/download/abc/abc_files.xml");
    auto parsed = Url::parse(metadata_url(ItemUrl::details("a.b@c_d-e")));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path(), "/download/a.b@c_d-e/a.b@c_d-e_files.xml");
}

// --- filters -----------------------------------------------------------------------------

TEST(FileFilter, KeepsMatchingFilesInOrder) {
    struct Case {
        std::vector<std::string> patterns;
        std::vector<XmlFile> files;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{}, files_named({"a", "b"}), {"a", "b"}},
        {{}, {}, {}},
        {{"*.pdf"},
         files_named({"report.pdf", "docs/annex/report.pdf"}),
         {"report.pdf", "docs/annex/report.pdf"}},
        {{"*.pdf"}, files_named({"report.PDF", "report.pdf.txt", "x.pdf"}), {"x.pdf"}},
        {{"!*.torrent"}, files_named({"a.torrent", "b.txt"}), {"b.txt"}},
        {{"*.pdf", "!old*"}, files_named({"old-1.pdf", "new.pdf"}), {"new.pdf"}},
        {{"dir/*"}, files_named({"dir/sub/a.txt"}), {"dir/sub/a.txt"}},
        {{"*.pdf"}, files_named({"//dir/a.pdf"}), {"//dir/a.pdf"}},
        {{"dir/*.txt"}, files_named({"dir\\a.txt"}), {"dir\\a.txt"}},
        {{"*.txt", "*.pdf"}, files_named({"a.pdf", "b.zip", "c.txt"}), {"a.pdf", "c.txt"}},
        {{"!!x"}, files_named({"!x", "x"}), {"x"}},
    };
    for (const auto& c : cases) {
        auto filter = build_file_filter(c.patterns);
        ASSERT_TRUE(filter);
        auto kept = apply_file_filter(*filter, c.files);
        ASSERT_TRUE(kept) << app_error_message(kept.error());
        EXPECT_EQ(names_of(*kept), c.kept);
    }
}

TEST(FileFilter, SetsArePresentOnlyWhenUsed) {
    auto none = build_file_filter({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->patterns.empty());
    EXPECT_FALSE(none->include || none->exclude);
    auto both = build_file_filter({"a", "!b", "c"});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->patterns, (std::vector<std::string>{"a", "!b", "c"}));
    ASSERT_TRUE(both->include && both->exclude);
    EXPECT_EQ(both->include->size(), 2u);
    EXPECT_EQ(both->exclude->size(), 1u);
}

TEST(FileFilter, NoMatchingFilesNamesEveryPattern) {
    auto filter = build_file_filter({"a", "!b"});
    ASSERT_TRUE(filter);
    for (auto files : {files_named({"c"}), std::vector<XmlFile>{}}) {
        auto kept = apply_file_filter(*filter, files);
        ASSERT_FALSE(kept);
        EXPECT_EQ(app_error_message(kept.error()), "No files matched filter(s): a, !b");
    }
}

TEST(FileFilter, InvalidPatterns) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{""}, "Invalid filter pattern '': pattern cannot be empty"},
        {{"ok", "!"}, "Invalid filter pattern '!': negated pattern cannot be empty"},
        {{"![ab"},
         "Invalid filter pattern '![ab': error parsing glob '[ab': unclosed character class; "
         "missing ']'"},
        {{"a\\"}, "Invalid filter pattern 'a\\': error parsing glob 'a\\': dangling '\\'"},
        {{"{a,b"},
         "Invalid filter pattern '{a,b': error parsing glob '{a,b': unclosed alternate group; "
         "missing '}' (maybe escape '{' with '[{]'?)"},
        {{"!{a,{b}}"},
         "Invalid filter pattern '!{a,{b}}': error parsing glob '{a,{b}}': nested alternate "
         "groups are not allowed"},
    };
    for (const auto& [patterns, text] : cases) {
        auto filter = build_file_filter(patterns);
        ASSERT_FALSE(filter);
        EXPECT_EQ(app_error_message(filter.error()), text);
    }
}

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

TEST(SkipPrivateFiles, NoticeText) {
    const TerminalCaps plain{false, false, kNoColour};
    EXPECT_EQ(private_skip_notice(2, plain),
              "! Skipping 2 private files (supply -b/--cookies to download private files)\n");
    EXPECT_EQ(private_skip_notice(1, plain),
              "! Skipping 1 private file (supply -b/--cookies to download private files)\n");
    // The glyph stays "!" in ASCII mode; colour wraps the glyph, the word and the count.
    const TerminalCaps coloured{true, false, kBasicColour};
    const std::string notice = private_skip_notice(1, coloured);
    EXPECT_EQ(notice, paint_warning("!", false, kBasicColour) + " " +
                          paint_warning("Skipping", false, kBasicColour) + " " +
                          paint_bold("1", kBasicColour) +
                          " private file (supply -b/--cookies to download private files)\n");
}

// --- download plan -----------------------------------------------------------------------

Url metadata_address(const char* text = "https://archive.org/download/ID/ID_files.xml") {
    auto url = Url::parse(text);
    EXPECT_TRUE(url) << text;
    return *url;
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
    auto plan = plan_file_urls(files, metadata_address(), ".");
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

TEST(PlanFileUrls, SameLocalPathIsACollision) {
    const std::string local = sanitize_relative_path("a:b").path;
    auto plan = plan_file_urls(files_named({"a:b", "z", local.c_str()}), metadata_address(), ".");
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
            files.push_back(named(n));
        auto plan = plan_file_urls(files, metadata_address(), ".");
        ASSERT_FALSE(plan) << c.message;
        EXPECT_EQ(app_error_message(plan.error()), c.message);
    }
}

}  // namespace
}  // namespace larkfetch
