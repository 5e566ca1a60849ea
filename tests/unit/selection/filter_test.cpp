#include "selection/filter.hpp"

#include <gtest/gtest.h>

#include "support/xml_files.hpp"

namespace larkfetch {
namespace {

using testing::files_named;
using testing::names_of;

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

}  // namespace
}  // namespace larkfetch
