#include "url/redact.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/parsed_url.hpp"

namespace larkfetch {
namespace {

using testing::parsed_url;

TEST(RedactUrlCredentials, HidesUserAndPasswordInFrontOfTheHost) {
    struct Case {
        std::string_view url, shown;
    };
    const Case cases[] = {
        {"https://user:secret@archive.org/details/x", "https://<redacted>@archive.org/details/x"},
        {"https://:secret@archive.org/x", "https://<redacted>@archive.org/x"},
        {"https://user@archive.org:8443/x?q#f", "https://<redacted>@archive.org:8443/x?q#f"},
        {"socks5h://u:p@proxy:1080", "socks5h://<redacted>@proxy:1080"},
        {"http://a%40b:c%3Ad@[::1]/", "http://<redacted>@[::1]/"},
        // Without credentials the text is the URL's own, character for character.
        {"https://archive.org/download/x/a%20b.txt", "https://archive.org/download/x/a%20b.txt"},
        {"mailto:user@example.org", "mailto:user@example.org"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_url_credentials(parsed_url(c.url)), c.shown) << c.url;
    }
}

TEST(RedactUrlText, CutsUpToTheLastAtSign) {
    struct Case {
        std::string_view text, shown;
    };
    const Case cases[] = {
        {"  socks5h://u:p@h:1080 ", "socks5h://<redacted>@h:1080"},
        {"http://user:secret@proxy:0", "http://<redacted>@proxy:0"},
        {"http://a b@proxy", "http://<redacted>@proxy"},
        {"http://u:p@ss@host/", "http://<redacted>@host/"},
        // Without a valid scheme in front of "://" everything up to the '@' goes.
        {"1x://u@h", "<redacted>@h"},
        {"user:pw@proxy.local:3128", "<redacted>@proxy.local:3128"},
        {"://u@h", "<redacted>@h"},
        // An '@' in a path is redacted too: over-hiding is the safe direction.
        {"https://archive.org/details/a@b", "https://<redacted>@b"},
        // No '@': trimmed, otherwise unchanged.
        {"http://host/x", "http://host/x"},
        {"\xC2\xA0\thttp://host/x \xE3\x80\x80", "http://host/x"},
        {"   ", ""},
        {" \xFFhttp://host/\xFE\t", "\xFFhttp://host/\xFE"},  // stray bytes are not white space
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_url_text(c.text), c.shown) << c.text;
    }
}

TEST(UrlHost, HostAsTheUrlShowsIt) {
    EXPECT_EQ(url_host(parsed_url("https://IA800.us.Archive.org/x")), "ia800.us.archive.org");
    EXPECT_EQ(url_host(parsed_url("http://0x7f.1:8080/")), "127.0.0.1");
    EXPECT_EQ(url_host(parsed_url("http://[0:0::1]/")), "[::1]");
    EXPECT_EQ(url_host(parsed_url("https://b\xC3\xBC"
                                  "cher.de/")),
              "xn--bcher-kva.de");
    EXPECT_EQ(url_host(parsed_url("mailto:x@y")), std::nullopt);
}

}  // namespace
}  // namespace larkfetch
