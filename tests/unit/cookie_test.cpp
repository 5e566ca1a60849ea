/*
 * Checks the way from a cookie option to a request's Cookie header. A value is loaded either as a
 * cookie file or as header text, file lines become records, and the records that match an address
 * are joined into one header value. The time is passed in by the tests, so expiry does not depend
 * on the day they run. Files that a test needs are written to a temporary directory, beside one
 * fixture that two tests share.
 */
#include "cookie.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/parsed_url.hpp"
#include "url/url.hpp"

namespace larkfetch {
namespace {

using testing::parsed_url;

namespace fs = std::filesystem;

// Both the parsing test and the header test read this fixture, so a change to it has to be carried
// into both tables of expected values.
const std::string kAwkwardFile = std::string(LARKFETCH_TEST_DATA) + "/cookies/awkward.txt";

// The seconds are captured by value, so the clock stays valid after this function returns and
// gives the same time at each call. Negative values stand for times before 1970.
WallClock clock_at(std::int64_t seconds) {
    return
        [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
}

std::string error_text(const AppError& e) {
    return app_error_message(e);
}

// The Cookie header for `url`, "<none>" when no header is added, or the error text.
std::string header_for(const CookieSource& source, std::string_view url, std::int64_t now = 100) {
    // The result has two layers: a failure, or a success that may hold no header. Keeping them
    // apart lets the tests tell a refused cookie from a request that simply gets none.
    auto header = attach_cookies(&source, parsed_url(url), clock_at(now));
    if (!header)
        return error_text(header.error());
    return header->value_or("<none>");
}

// The value comes last here but before the two flags in the record, so the arguments are reordered
// below. Both flags are bool, and swapping them would still compile: subdomains first, then
// secure.
FileCookie cookie(std::string domain, std::string path, std::string name,
                  std::optional<std::uint64_t> expires = std::nullopt, bool subdomains = false,
                  bool secure = false, std::string value = "v") {
    return FileCookie{expires,          std::move(domain), std::move(path), std::move(name),
                      std::move(value), subdomains,        secure};
}

// A fresh directory for one test, removed with its contents when the object goes out of scope.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/larkfetch-cookie-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path file(const std::string& name, std::string_view content) const {
        // Binary mode keeps the line endings under test as given. The stream is a temporary, so
        // the file is flushed and closed at the end of this statement, before the caller gets its
        // path.
        std::ofstream(path_ / name, std::ios::binary) << content;
        return path_ / name;
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(CookieFileTest, AwkwardLines) {
    auto source = load_cookies(kAwkwardFile);
    ASSERT_TRUE(source) << error_text(source.error());
    const auto* file = std::get_if<CookieSource::File>(&source->value);
    ASSERT_NE(file, nullptr);
    // Records are expected in a fixed order, which later decides the order of cookies whose paths
    // are equally long. An expiry of 0 is a time long past, unlike nullopt, which means no expiry.
    // Expired cookies are still loaded; they are dropped when a header is built.
    const std::vector<FileCookie> expected = {
        cookie("archive.org", "/", "logged-in-sig", std::nullopt, true, true, "abc"),
        cookie("archive.org", "/download/item", "item", std::nullopt, false, false, "2"),
        cookie("archive.org", "/", "flags", std::nullopt, false, false, "off"),
        cookie("archive.org", "/", "expired", 0, true, false, "x"),
        cookie("archive.org", "/down", "later", 2000000000, true, false, "v a l"),
        cookie("127.0.0.1", "/", "ip4-expired", 0, false, false, "1"),
        cookie("127.0.0.1", "/", "ip4", std::nullopt, false, false, "1"),
        cookie("[::1]", "/", "ip6", std::nullopt, false, false, "1"),
        cookie("archive.org", "", "empty-path", std::nullopt, false, false, "e"),
        cookie("archive.org", "/", "plus", 5, false, false, "p"),
    };
    // The sizes have to agree before the loop, which indexes both lists by the same counter.
    ASSERT_EQ(file->cookies.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(file->cookies[k], expected[k]) << "cookie " << k << " " << expected[k].name;
}

TEST(CookieFileTest, LineEndingsAndEmptyFiles) {
    const std::string line = "archive.org\tFALSE\t/\tFALSE\t0\tk\tv";
    // Both line endings may be mixed in one file, and the last line needs none. A final line
    // ending does not add an empty record.
    EXPECT_EQ(parse_cookie_file(line + "\n" + line + "\r\n"),
              parse_cookie_file(line + "\r\n" + line));
    EXPECT_EQ(parse_cookie_file(line + "\r\n").size(), 1u);
    // More than one carriage return at the end is removed, so none is left in the value.
    EXPECT_EQ(parse_cookie_line(line + "\r\r\n")->value, "v");
    // A tab is a field separator even in the value; what follows the seventh field is dropped.
    EXPECT_EQ(parse_cookie_line(line + "\tmore")->value, "v");

    TempDir dir;
    // A file of comments and blank lines is a valid source with no cookies, not an error, and it
    // adds no header.
    auto empty = load_cookies(dir.file("comments.txt", "# Netscape HTTP Cookie File\n\n").string());
    ASSERT_TRUE(empty);
    const auto* file = std::get_if<CookieSource::File>(&empty->value);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->cookies.empty());
    EXPECT_EQ(header_for(*empty, "https://archive.org/"), "<none>");
}

TEST(LoadCookiesTest, PathOrHeaderText) {
    TempDir dir;
    const auto real = dir.file("cookies.txt", "archive.org\tFALSE\t/\tFALSE\t0\tk\tv\n");
    // The link is followed: its target is read as a cookie file and its path is not taken for
    // header text.
    fs::create_symlink(real, dir.path() / "link.txt");

    auto through_link = load_cookies((dir.path() / "link.txt").string());
    ASSERT_TRUE(through_link);
    EXPECT_TRUE(std::holds_alternative<CookieSource::File>(through_link->value));

    // The trailing slash checks that the message repeats the path as it was given.
    const auto dir_value = dir.path().string() + "/";
    auto directory = load_cookies(dir_value);
    ASSERT_FALSE(directory);
    EXPECT_EQ(error_text(directory.error()),
              "File operation failed: Cookie path is a directory: " + dir_value);

    // The byte E9 opens a three-byte UTF-8 sequence that the following newline cannot continue, so
    // loading fails.
    auto not_utf8 =
        load_cookies(dir.file("latin1.txt", "archive.org\tFALSE\t/\tFALSE\t0\tk\t\xe9\n").string());
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(error_text(not_utf8.error()),
              "File operation failed: stream did not contain valid UTF-8");

    // Header text is trimmed at both ends, then checked. A tab inside it and bytes above 7F are
    // accepted; other control characters are refused, the newline among them, since it would end
    // the header line early. Blank text loads as an empty header.
    struct Case {
        std::string value;
        std::string header;  // "<error>" for the invalid-header error
    } cases[] = {
        // A name that is no file is header text, sent as it stands.
        {(dir.path() / "missing.txt").string(), (dir.path() / "missing.txt").string()},
        {"  a=b; c=d \t", "a=b; c=d"},
        {"\xe2\x80\x83"
         "a=\xc3\xa9\xe3\x80\x80",
         "a=\xc3\xa9"},  // Unicode white space trimmed
        {"a=b\tc", "a=b\tc"},
        {"   ", ""},
        {"", ""},
        {"a=b\x01", "<error>"},
        {"a=\x7f", "<error>"},
        {"a=b\nc=d", "<error>"},
    };
    for (const auto& c : cases) {
        auto source = load_cookies(c.value);
        if (c.header == "<error>") {
            ASSERT_FALSE(source) << c.value;
            EXPECT_EQ(error_text(source.error()),
                      "Network error: Invalid cookie header: failed to parse header value");
            // A refused value leaves no source to inspect, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(source) << c.value;
        const auto* header = std::get_if<CookieSource::Header>(&source->value);
        ASSERT_NE(header, nullptr) << c.value;
        EXPECT_EQ(header->text, c.header);
    }
}

TEST(AttachCookiesTest, HeaderTextGoesOnlyToTheServiceOverHttps) {
    const CookieSource source{CookieSource::Header{"k=v"}};
    // The decision rests on the parsed host and scheme, not on the address text. In the case with
    // an at sign, the service's name is only user information and the host is evil.test; in the
    // fragment case it is not part of the host either. The port does not matter.
    struct Case {
        std::string_view url;
        bool sent;
    } cases[] = {
        {"https://archive.org/details/x", true},
        {"https://ARCHIVE.org/", true},
        {"https://ia800100.us.archive.org/7/items/x/y", true},
        {"https://archive.org:8443/", true},
        {"http://archive.org/", false},
        {"https://evilarchive.org/", false},
        {"https://archive.org.evil.test/", false},
        {"https://archive.org@evil.test/", false},
        {"https://evil.test/#.archive.org", false},
        {"https://127.0.0.1/", false},
        {"https://[::1]/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header_for(source, c.url), c.sent ? "k=v" : "<none>") << c.url;

    // Empty header text and a null source both succeed without a header, so no blank Cookie line
    // is sent.
    const CookieSource empty{CookieSource::Header{""}};
    EXPECT_EQ(header_for(empty, "https://archive.org/"), "<none>");
    auto none = attach_cookies(nullptr, parsed_url("https://archive.org/"), clock_at(100));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(CookieMatchTest, SchemeExpiryDomainAndPath) {
    // Domains ignore case and a leading dot, while paths respect case. A subdomain needs the flag,
    // a dot before the domain and a non-empty label before that dot; addresses in numbers match
    // only as a whole. A path must match up to a slash or the end: "/down" fits "/down/x" but not
    // "/download", where the next character is "l". IPv6 addresses compare equal with or without
    // brackets and in shortened forms.
    struct Case {
        FileCookie cookie;
        std::string_view url;
        bool matches;
    } cases[] = {
        {cookie("archive.org", "/", "k"), "https://archive.org/x", true},
        {cookie("archive.org", "/", "k"), "http://archive.org/x", true},
        {cookie("archive.org", "/", "k"), "ftp://archive.org/x", false},
        {cookie("archive.org", "/", "k", {}, false, true), "http://archive.org/", false},
        {cookie("archive.org", "/", "k", {}, false, true), "https://archive.org/", true},
        // Expiry: strictly after now (100).
        {cookie("archive.org", "/", "k", 101), "https://archive.org/", true},
        {cookie("archive.org", "/", "k", 100), "https://archive.org/", false},
        {cookie("archive.org", "/", "k", 0), "https://archive.org/", false},
        // Domains.
        {cookie("archive.org", "/", "k"), "https://ia800100.us.archive.org/", false},
        {cookie("archive.org", "/", "k", {}, true), "https://ia800100.us.archive.org/", true},
        {cookie("archive.org", "/", "k", {}, true), "https://evilarchive.org/", false},
        {cookie("archive.org", "/", "k", {}, true), "https://.archive.org/", false},
        {cookie("archive.org", "/", "k", {}, true), "https://example.org/", false},
        {cookie(".Archive.org", "/", "k"), "https://archive.org/", true},
        {cookie("127.0.0.1", "/", "k"), "http://127.0.0.1:8080/", true},
        {cookie("0.0.1", "/", "k", {}, true), "http://127.0.0.1/", false},
        {cookie("::1", "/", "k"), "http://[::1]/", true},
        {cookie("[::1]", "/", "k"), "http://[0:0::1]/", true},
        {cookie("[::1]", "/", "k"), "http://127.0.0.1/", false},
        // Paths.
        {cookie("archive.org", "/down", "k"), "https://archive.org/download", false},
        {cookie("archive.org", "/down", "k"), "https://archive.org/down", true},
        {cookie("archive.org", "/down", "k"), "https://archive.org/down/x", true},
        {cookie("archive.org", "/down", "k"), "https://archive.org/down?x=1", true},
        {cookie("archive.org", "/down/", "k"), "https://archive.org/down/x", true},
        {cookie("archive.org", "/down/", "k"), "https://archive.org/down", false},
        {cookie("archive.org", "", "k"), "https://archive.org/anything", true},
        {cookie("archive.org", "/Down", "k"), "https://archive.org/down", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cookie_matches(c.cookie, parsed_url(c.url), 100), c.matches)
            << c.cookie.domain << " " << c.cookie.path << " " << c.url;
}

TEST(AttachCookiesTest, FileCookiesFollowEachAddress) {
    auto source = load_cookies(kAwkwardFile);
    ASSERT_TRUE(source);
    // At time 4 the cookie "plus", which expires at 5, is still sent; at 5 it is gone. "later" is
    // missing from the first two headers because its path "/down" ends in the middle of
    // "download". "plus" stands after "empty-path" although its own path is "/", which shows that
    // the two paths rank as equally long.
    struct Case {
        std::string_view url;
        std::int64_t now;
        std::string header;
    } cases[] = {
        // Longer paths first; equal lengths ("/" and an empty path) keep file order.
        {"https://archive.org/download/item/a.txt", 4,
         "item=2; logged-in-sig=abc; flags=off; empty-path=e; plus=p"},
        {"https://archive.org/download/item/a.txt", 5,
         "item=2; logged-in-sig=abc; flags=off; empty-path=e"},
        {"https://archive.org/down/x", 100,
         "later=v a l; logged-in-sig=abc; flags=off; empty-path=e"},
        {"https://archive.org/down/x", 2000000000, "logged-in-sig=abc; flags=off; empty-path=e"},
        {"http://archive.org/", 100, "flags=off; empty-path=e"},  // the secure one stays behind
        // A redirect to a data node takes only the cookies meant for subdomains.
        {"https://ia800100.us.archive.org/7/items/item/a.txt", 100, "logged-in-sig=abc"},
        {"https://ia800100.us.archive.org/down/x", 100, "later=v a l; logged-in-sig=abc"},
        {"https://evilarchive.org/", 100, "<none>"},
        {"http://127.0.0.1/", 100, "ip4=1"},
        {"http://[::1]:8080/", 100, "ip6=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header_for(*source, c.url, c.now), c.header) << c.url << " at " << c.now;
}

TEST(AttachCookiesTest, UnsendableCookieFailsOnlyTheRequestsItMatches) {
    // The bad value is found when a header is built, not when the source is made. At the second
    // address both cookies match, and the whole header fails; the good cookie is not sent alone.
    const CookieSource source{CookieSource::File{{
        cookie("archive.org", "/", "ok", std::nullopt, false, false, "1"),
        cookie("archive.org", "/private", "bad", std::nullopt, false, false, "a\x01"),
    }}};
    EXPECT_EQ(header_for(source, "https://archive.org/details/x"), "ok=1");
    EXPECT_EQ(header_for(source, "https://archive.org/private/x"),
              "Network error: Invalid cookie header: failed to parse header value");
}

TEST(AttachCookiesTest, ClockBefore1970) {
    // Header text has no expiry, yet a clock before 1970 still fails the call. The epoch itself,
    // 0, is accepted.
    const CookieSource source{CookieSource::Header{"k=v"}};
    EXPECT_EQ(header_for(source, "https://archive.org/", -1),
              "File operation failed: second time provided was later than self");
    EXPECT_EQ(header_for(source, "https://archive.org/", 0), "k=v");
}

}  // namespace
}  // namespace larkfetch
