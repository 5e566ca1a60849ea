#include "url/url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <string>

#include "support/json_reader.hpp"

namespace larkfetch {
namespace {

using test::JsonValue;

const std::string kWptDir = std::string(LARKFETCH_TEST_DATA) + "/wpt-url/";

// The schemes the program parses: the web's http and https, and the proxy schemes.
bool scheme_in_tested_set(std::string_view s) {
    static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                                 "socks4a", "socks5", "socks5h"};
    return std::find(kSchemes.begin(), kSchemes.end(), s) != kSchemes.end();
}

// The scheme an input starts with (lower-cased), or empty for a relative reference. Only
// used to sort the conformance rows, so a plain scan is enough.
std::string scheme_of(std::string_view text) {
    std::string cleaned;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            cleaned += c;
        }
    }
    std::size_t i = 0;
    while (i < cleaned.size() && static_cast<unsigned char>(cleaned[i]) <= 0x20) {
        ++i;
    }
    std::string scheme;
    for (; i < cleaned.size(); ++i) {
        char c = cleaned[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alpha ||
            (!scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            scheme += static_cast<char>(alpha ? (c | 0x20) : c);
        } else if (c == ':' && !scheme.empty()) {
            return scheme;
        } else {
            break;
        }
    }
    return {};
}

// Row inputs hold tabs, newlines and other controls; show them escaped in the skip list.
std::string printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view or_empty(std::optional<std::string_view> v) {
    return v.value_or("");
}

std::string with_prefix(std::string_view prefix, std::optional<std::string_view> v) {
    if (!v || v->empty()) {
        return {};
    }
    return std::string(prefix) + std::string(*v);
}

std::string field(const JsonValue& row, std::string_view key) {
    const JsonValue* v = row.find(key);
    return v && v->is_string() ? v->str() : std::string();
}

// The components as the URL Standard's API exposes them, compared one by one.
void expect_components(const Url& url, const JsonValue& row, const std::string& label) {
    std::string port = url.port() ? std::to_string(*url.port()) : std::string();
    std::string host(or_empty(url.host()));
    if (!port.empty()) {
        host += ":" + port;
    }
    EXPECT_EQ(url.href(), field(row, "href")) << label;
    EXPECT_EQ(std::string(url.scheme()) + ":", field(row, "protocol")) << label;
    EXPECT_EQ(url.username(), field(row, "username")) << label;
    EXPECT_EQ(url.password(), field(row, "password")) << label;
    EXPECT_EQ(host, field(row, "host")) << label;
    EXPECT_EQ(or_empty(url.host()), field(row, "hostname")) << label;
    EXPECT_EQ(port, field(row, "port")) << label;
    EXPECT_EQ(url.path(), field(row, "pathname")) << label;
    EXPECT_EQ(with_prefix("?", url.query()), field(row, "search")) << label;
    EXPECT_EQ(with_prefix("#", url.fragment()), field(row, "hash")) << label;
}

// Rows for the tested schemes that the IDNA library cannot express, with the reason. Each must
// still fail, so a libidn2 that handles one shows up as a stale entry.
struct RowSkip {
    std::string_view input;
    std::string_view reason;
};
const RowSkip kUrlRowSkips[] = {
    {"https://%e2%98%83",
     "U+2603 is valid under UTS #46 but libidn2 also applies IDNA2008's DISALLOWED set"},
};

TEST(UrlConformance, WptUrlTestData) {
    JsonValue doc = test::read_json_file(kWptDir + "urltestdata.json");
    int checked = 0, skipped = 0, skipped_passing = 0;
    for (const JsonValue& row : doc.array()) {
        if (!row.is_object()) {
            continue;  // a comment line
        }
        const std::string input = row.find("input")->str();
        const JsonValue* base_value = row.find("base");
        const bool has_base = base_value && !base_value->is_null();
        const bool failure = row.is_true("failure");
        const std::string label =
            "input '" + printable(input) + "'" +
            (has_base ? " base '" + printable(base_value->str()) + "'" : std::string());

        std::optional<Url> base;
        if (has_base) {
            auto parsed_base = Url::parse(base_value->str());
            ASSERT_TRUE(parsed_base) << "base of " << label;
            base = *parsed_base;
        }
        auto url = Url::parse(input, base ? &*base : nullptr);

        // Failures are checked for every scheme; results only for the schemes we use.
        std::string scheme = scheme_of(input);
        std::string base_scheme = has_base ? scheme_of(base_value->str()) : std::string();
        bool in_set = scheme.empty() ? scheme_in_tested_set(base_scheme)
                                     : scheme_in_tested_set(scheme) &&
                                           (!has_base || scheme_in_tested_set(base_scheme));
        auto row_skip = std::find_if(std::begin(kUrlRowSkips), std::end(kUrlRowSkips),
                                     [&](const RowSkip& r) { return r.input == input; });
        if (in_set && row_skip != std::end(kUrlRowSkips)) {
            ++skipped;
            std::cout << "[ skip ] " << label << ": " << row_skip->reason << "\n";
            EXPECT_FALSE(url && url->href() == field(row, "href"))
                << label << " passes now; drop it from the skip list";
            continue;
        }
        if (!failure && !in_set) {
            ++skipped;
            bool passes = url && url->href() == field(row, "href");
            skipped_passing += passes;
            std::cout << "[ skip ] " << label << ": scheme '"
                      << (scheme.empty() ? base_scheme : scheme)
                      << (!scheme.empty() && has_base ? "' with base scheme '" + base_scheme
                                                      : std::string())
                      << "' is outside the tested set" << (passes ? " (passes anyway)" : "")
                      << "\n";
            continue;
        }
        ++checked;
        if (failure) {
            EXPECT_FALSE(url) << label << " should fail, got " << (url ? url->href() : "");
            continue;
        }
        if (!url) {
            ADD_FAILURE() << label << ": " << url.error().text;
            continue;
        }
        expect_components(*url, row, label);
        // A serialisation parses back to itself.
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again) << label;
        EXPECT_EQ(again->href(), url->href()) << label;
    }
    std::cout
        << "WPT urltestdata: " << checked << " rows checked, " << skipped
        << " skipped (scheme outside http, https, socks4, socks4a, socks5, socks5h, or listed; "
        << skipped_passing << " of them pass anyway)\n";
    EXPECT_GT(checked, 400);
}

// Rows of toascii.json that libidn2 cannot express, with the reason. Everything else must
// pass, so a libidn2 upgrade that fixes one shows up as a stale entry here.
struct IdnaSkip {
    std::string_view input;
    std::string_view reason;
};
constexpr std::string_view kHyphens =
    "libidn2 always applies the hyphen rules (CheckHyphens) to non-ASCII labels";
constexpr std::string_view kIdna2008 =
    "libidn2 also applies IDNA2008's DISALLOWED set, which refuses code points UTS #46 allows";
constexpr std::string_view kOlderUnicode =
    "libidn2's mapping table predates Unicode 15.1, which made U+1E9E map to U+00DF";
constexpr std::string_view kIgnoredLater =
    "libidn2's table predates the Unicode version that made this format character ignored";
const IdnaSkip kIdnaSkips[] = {
    {"a\xE2\x80\xA0--", kHyphens},
    {"-\xE2\x80\xA0", kHyphens},
    {"x01234567890123456789012345678901234567890123456789012345678901\xE2\x80\xA0",
     "libidn2 limits labels to 63 bytes (VerifyDnsLength), which the URL Standard turns off"},
    {"www.lookout\xE2\x80\xA7net", kIdna2008},
    {"\xE2\x99\xA5.net", kIdna2008},
    {"\xD3\x80.com", kIdna2008},
    {"\xF0\xAF\xA1\xA8.com", kIdna2008},  // U+2F868, which maps to U+36FC
    {"\xE2\x86\x83.com", kIdna2008},
    {"look\xE1\xA0\x8Eout.net", kIgnoredLater},
    {"look\xE2\x81\xABout.net", kIgnoredLater},
    {"\xE1\xBA\x9E.com", kOlderUnicode},
    {"\xE1\xBA\x9E.foo.com", kOlderUnicode},
};

TEST(UrlConformance, WptToAscii) {
    JsonValue doc = test::read_json_file(kWptDir + "toascii.json");
    int checked = 0, skipped = 0;
    for (const JsonValue& row : doc.array()) {
        if (!row.is_object()) {
            continue;
        }
        const std::string input = row.find("input")->str();
        const JsonValue* output = row.find("output");
        auto skip = std::find_if(std::begin(kIdnaSkips), std::end(kIdnaSkips),
                                 [&](const IdnaSkip& s) { return s.input == input; });
        auto url = Url::parse("https://" + input + "/x");
        bool passes = output->is_null() ? !url : (url && url->host() == output->str());
        if (skip != std::end(kIdnaSkips)) {
            ++skipped;
            std::cout << "[ skip ] toascii '" << printable(input) << "': " << skip->reason << "\n";
            EXPECT_FALSE(passes) << "'" << input << "' passes now; drop it from the skip list";
            continue;
        }
        ++checked;
        if (output->is_null()) {
            EXPECT_FALSE(url) << "'" << input << "' should fail, got " << url->href();
        } else {
            if (!url) {
                ADD_FAILURE() << "'" << input << "': " << url.error().text;
                continue;
            }
            EXPECT_EQ(url->host(), output->str()) << "'" << input << "'";
            EXPECT_EQ(url->path(), "/x") << "'" << input << "'";
        }
    }
    std::cout << "WPT toascii: " << checked << " rows checked, " << skipped << " skipped\n";
}

}  // namespace
}  // namespace larkfetch

namespace larkfetch {
namespace {

Url must_parse(std::string_view text, const Url* base = nullptr) {
    auto url = Url::parse(text, base);
    EXPECT_TRUE(url) << text << ": " << (url ? "" : url.error().text);
    return url ? *url : Url{};
}

TEST(UrlParse, ErrorTextsNameTheProblem) {
    struct Case {
        std::string_view input, error;
    };
    const Case cases[] = {
        {"/details/x", "relative URL without a base"},
        {"https://arch ive.org/", "invalid domain character"},
        {"https://archive.org:99999/", "invalid port number"},
        {"https://archive.org:8o/", "invalid port number"},
        {"https://user@/x", "empty host"},
        {"https://:8080/", "empty host"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3]/", "invalid IPv6 address"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://0x100000000/", "invalid IPv4 address"},
        {"socks5://a<b/", "invalid host character"},
        {"https://xn--a.\xC3\x9F/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.input);
        ASSERT_FALSE(url) << c.input;
        EXPECT_EQ(url.error().text, c.error) << c.input;
    }
}

TEST(UrlParse, ComponentViews) {
    Url url = must_parse("HTTPS://us%65r:p%40ss@Archive.ORG:8443/a/b%20c/?q=1#frag");
    EXPECT_EQ(url.href(), "https://us%65r:p%40ss@archive.org:8443/a/b%20c/?q=1#frag");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.username(), "us%65r");
    EXPECT_EQ(url.password(), "p%40ss");
    EXPECT_TRUE(url.has_credentials());
    EXPECT_EQ(url.host(), "archive.org");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.port_or_known_default(), 8443);
    EXPECT_TRUE(url.is_special());
    EXPECT_FALSE(url.has_opaque_path());
    EXPECT_EQ(url.path(), "/a/b%20c/");
    EXPECT_EQ(url.path_segments(), (std::vector<std::string>{"a", "b%20c", ""}));
    EXPECT_EQ(url.query(), "q=1");
    EXPECT_EQ(url.fragment(), "frag");

    Url plain = must_parse("http://127.1/");
    EXPECT_EQ(plain.host(), "127.0.0.1");
    EXPECT_EQ(plain.port(), std::nullopt);
    EXPECT_EQ(plain.port_or_known_default(), 80);
    EXPECT_FALSE(plain.has_credentials());
    EXPECT_EQ(plain.query(), std::nullopt);
    EXPECT_EQ(plain.fragment(), std::nullopt);

    // An empty query and fragment are present, unlike absent ones.
    Url empty = must_parse("https://h/?#");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");

    Url proxy = must_parse("socks5h://U:P@Proxy.Local:1080");
    EXPECT_EQ(proxy.host(), "Proxy.Local");  // opaque hosts keep their case
    EXPECT_EQ(proxy.port(), 1080);
    EXPECT_EQ(proxy.port_or_known_default(), 1080);
    EXPECT_FALSE(proxy.is_special());
    EXPECT_EQ(proxy.path(), "");
    EXPECT_TRUE(proxy.path_segments().empty());

    Url opaque = must_parse("mailto:someone@example.org");
    EXPECT_EQ(opaque.host(), std::nullopt);
    EXPECT_TRUE(opaque.has_opaque_path());
    EXPECT_EQ(opaque.path(), "someone@example.org");
    EXPECT_TRUE(opaque.path_segments().empty());
    EXPECT_EQ(opaque.port_or_known_default(), std::nullopt);

    // The "/." that keeps an empty first segment from reading as a host is not path text.
    Url dotted = must_parse("web+demo:/.//not-a-host/");
    EXPECT_EQ(dotted.href(), "web+demo:/.//not-a-host/");
    EXPECT_EQ(dotted.path(), "//not-a-host/");
}

TEST(UrlParse, ResolvesAgainstABase) {
    Url base = must_parse("https://archive.org/download/item/dir/file.txt?x=1#f");
    struct Case {
        std::string_view input, href;
    };
    const Case cases[] = {
        {"other.txt", "https://archive.org/download/item/dir/other.txt"},
        {"../up", "https://archive.org/download/item/up"},
        {"/abs", "https://archive.org/abs"},
        {"//ia800.us.archive.org/x", "https://ia800.us.archive.org/x"},
        {"\\\\other\\x", "https://other/x"},
        {"?y", "https://archive.org/download/item/dir/file.txt?y"},
        {"#g", "https://archive.org/download/item/dir/file.txt?x=1#g"},
        {"", "https://archive.org/download/item/dir/file.txt?x=1"},
        {"http://elsewhere/", "http://elsewhere/"},
        {"https:rel", "https://archive.org/download/item/dir/rel"},
        {"  %2e%2E/a b ", "https://archive.org/download/item/a%20b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(must_parse(c.input, &base).href(), c.href) << c.input;
    }
}

TEST(UrlSetters, CredentialsPortQueryFragment) {
    Url url = must_parse("https://user:pw@archive.org:8443/p?q#f");
    url.set_username("");
    url.set_password("");
    EXPECT_EQ(url.href(), "https://archive.org:8443/p?q#f");
    EXPECT_FALSE(url.has_credentials());
    url.set_username("a b@c");
    url.set_password(":");
    EXPECT_EQ(url.href(), "https://a%20b%40c:%3A@archive.org:8443/p?q#f");
    EXPECT_EQ(url.host(), "archive.org");
    url.set_port(443);  // the default port is dropped
    EXPECT_EQ(url.href(), "https://a%20b%40c:%3A@archive.org/p?q#f");
    url.set_port(81);
    EXPECT_EQ(url.port(), 81);
    url.set_port(std::nullopt);
    EXPECT_EQ(url.port(), std::nullopt);
    url.set_query("?a b'#");
    EXPECT_EQ(url.query(), "a%20b%27%23");
    url.set_query(std::nullopt);
    url.set_fragment("#x y`");
    EXPECT_EQ(url.href(), "https://a%20b%40c:%3A@archive.org/p#x%20y%60");
    url.set_fragment("");
    EXPECT_EQ(url.href(), "https://a%20b%40c:%3A@archive.org/p");
    EXPECT_EQ(url.path(), "/p");

    // Where a URL has no place for them, credentials and ports are ignored.
    Url file = must_parse("file:///tmp/x");
    file.set_username("u");
    file.set_port(8080);
    EXPECT_EQ(file.href(), "file:///tmp/x");
    Url opaque = must_parse("mailto:x");
    opaque.set_password("p");
    EXPECT_EQ(opaque.href(), "mailto:x");
}

TEST(UrlPercentDecode, KeepsInvalidEscapes) {
    EXPECT_EQ(percent_decode("a%41%2f%zz%4"), "aA/%zz%4");
    EXPECT_EQ(percent_decode("%C3%A9"), "\xC3\xA9");
    EXPECT_EQ(percent_decode("%"), "%");
}

}  // namespace
}  // namespace larkfetch

namespace larkfetch {
namespace {

// Random inputs built from the characters the parser gives meaning to. Whatever parses must
// serialise to a text that parses back to itself, with the same components: other modules
// store and compare hrefs, and a serialisation that changes on the next parse would make
// redirect loops and cookie matching unreliable.
TEST(UrlParse, SerialisationIsStableForRandomInputs) {
    static constexpr std::string_view kAlphabet[] = {"a",
                                                     "B",
                                                     "0",
                                                     "9",
                                                     "x",
                                                     ":",
                                                     "/",
                                                     "\\",
                                                     "?",
                                                     "#",
                                                     "@",
                                                     "[",
                                                     "]",
                                                     ".",
                                                     "%",
                                                     "%2e",
                                                     "%41",
                                                     " ",
                                                     "\t",
                                                     "-",
                                                     "+",
                                                     "~",
                                                     "|",
                                                     "^",
                                                     "0x",
                                                     "::",
                                                     "1.2",
                                                     "\xC3\xA9",
                                                     "\xEF\xBC\xA1",
                                                     "xn--",
                                                     "http:",
                                                     "https://",
                                                     "socks5://",
                                                     "file:",
                                                     "sc:",
                                                     "//",
                                                     "..",
                                                     "C:",
                                                     "\x01"};
    auto base = Url::parse("https://user:pw@archive.org/a/b/c?q#f");
    ASSERT_TRUE(base);
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        for (std::uint32_t n = next() % 12; n > 0; --n) {
            input += kAlphabet[next() % std::size(kAlphabet)];
        }
        auto url = Url::parse(input, i % 2 ? &*base : nullptr);
        if (!url) {
            continue;
        }
        ++parsed;
        auto again = Url::parse(url->href());
        ASSERT_TRUE(again) << "'" << printable(input) << "' gave '" << url->href()
                           << "': " << again.error().text;
        ASSERT_EQ(again->href(), url->href()) << printable(input);
        ASSERT_EQ(again->host(), url->host()) << printable(input);
        ASSERT_EQ(again->path(), url->path()) << printable(input);
        ASSERT_EQ(again->query(), url->query()) << printable(input);
    }
    EXPECT_GT(parsed, 1000);
}

}  // namespace
}  // namespace larkfetch
