#include "selection/item_url.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace larkfetch {
namespace {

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

}  // namespace
}  // namespace larkfetch
