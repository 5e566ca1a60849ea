#include "downloader/proxy.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/parsed_url.hpp"

namespace larkfetch {
namespace {

using testing::parsed_url;

using Env = std::map<std::string, std::string, std::less<>>;

// An environment of exactly these variables; also records which names were looked up.
struct FakeEnv {
    Env vars;
    std::vector<std::string> looked_up;

    EnvLookup lookup() {
        return [this](std::string_view name) -> std::optional<std::string> {
            looked_up.emplace_back(name);
            const auto it = vars.find(name);
            if (it == vars.end())
                return std::nullopt;
            return it->second;
        };
    }
};

std::string error_text(const Result<ProxyConfig>& r) {
    return r ? std::string("<ok>") : app_error_message(r.error());
}

std::string href_or_none(const std::optional<Url>& url) {
    return url ? url->href() : "<none>";
}

TEST(ProxyConfigTest, RefusedValues) {
    struct Case {
        Env env;
        std::string error;
    } cases[] = {
        {{{"HTTPS_PROXY", "proxy.local:3128"}},
         "Invalid proxy configuration in HTTPS_PROXY ('proxy.local:3128'): proxy URL must "
         "include a scheme followed by '://'"},
        {{{"http_proxy", "http://user:secret@proxy:0"}},
         "Invalid proxy configuration in http_proxy ('http://<redacted>@proxy:0'): proxy port "
         "must not be 0"},
        {{{"all_proxy", "FTP://p:21"}},
         "Invalid proxy configuration in all_proxy ('FTP://p:21'): unsupported scheme 'ftp'; "
         "expected one of http, https, socks4, socks4a, socks5, socks5h"},
        {{{"https_proxy", " http://a b@proxy "}},
         "Invalid proxy configuration in https_proxy ('http://<redacted>@proxy'): proxy URL "
         "must not contain whitespace or control characters"},
        {{{"https_proxy", "http://pro\xc2\xa0xy:1"}},  // a no-break space
         "Invalid proxy configuration in https_proxy ('http://pro\xc2\xa0xy:1'): proxy URL "
         "must not contain whitespace or control characters"},
        {{{"https_proxy", "http://pro\txy:1"}},
         "Invalid proxy configuration in https_proxy ('http://pro\txy:1'): proxy URL must not "
         "contain whitespace or control characters"},
        {{{"https_proxy", "http://pro\xc2\x90xy:1"}},  // a C1 control
         "Invalid proxy configuration in https_proxy ('http://pro\xc2\x90xy:1'): proxy URL "
         "must not contain whitespace or control characters"},
        {{{"https_proxy", "http:/proxy://x"}},
         "Invalid proxy configuration in https_proxy ('http:/proxy://x'): proxy URL must "
         "include '://' immediately after the scheme"},
        {{{"https_proxy", "socks5://"}},
         "Invalid proxy configuration in https_proxy ('socks5://'): proxy URL must include a "
         "host"},
        {{{"https_proxy", "\xff\xfe"}},
         "Invalid proxy configuration in https_proxy ('<non-UTF-8>'): environment variable "
         "value is not valid UTF-8"},
        {{{"NO_PROXY", "\xff"}},
         "Invalid proxy configuration in NO_PROXY ('<non-UTF-8>'): environment variable value "
         "is not valid UTF-8"},
        // The first bad variable in the order http, https, all, exclusion list is reported.
        {{{"http_proxy", "bad1"}, {"https_proxy", "bad2"}, {"no_proxy", "\xff"}},
         "Invalid proxy configuration in http_proxy ('bad1'): proxy URL must include a scheme "
         "followed by '://'"},
        {{{"ALL_PROXY", "x"}, {"https_proxy", "http://u:pw@h:0"}},
         "Invalid proxy configuration in https_proxy ('http://<redacted>@h:0'): proxy port must "
         "not be 0"},
    };
    for (auto& c : cases) {
        FakeEnv env{c.env, {}};
        EXPECT_EQ(error_text(proxy_config_from_env(env.lookup())), c.error);
    }
}

TEST(ProxyConfigTest, UnparsableAddressNamesTheParserReason) {
    FakeEnv env{{{"http_proxy", "http://user:pw@[::1"}}, {}};
    const auto text = error_text(proxy_config_from_env(env.lookup()));
    EXPECT_TRUE(text.starts_with(
        "Invalid proxy configuration in http_proxy ('http://<redacted>@[::1'): invalid URL ("))
        << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
}

TEST(ProxyConfigTest, AcceptedValues) {
    FakeEnv env{{{"http_proxy", "  HTTP://Proxy.Example:80  "},
                 {"HTTPS_PROXY", "https://u:p@secure.example:8443"},
                 {"all_proxy", "socks5h://Tor.Local:9050"},
                 {"NO_PROXY", "  localhost, .internal.test \t"}},
                {}};
    auto config = proxy_config_from_env(env.lookup());
    ASSERT_TRUE(config) << error_text(config);
    EXPECT_EQ(href_or_none(config->http), "http://proxy.example/");
    EXPECT_EQ(href_or_none(config->https), "https://u:p@secure.example:8443/");
    EXPECT_EQ(href_or_none(config->all), "socks5h://Tor.Local:9050");
    EXPECT_EQ(config->no_proxy, "localhost, .internal.test");
    EXPECT_EQ(env.looked_up, (std::vector<std::string>{"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                       "all_proxy", "no_proxy", "NO_PROXY"}));
}

TEST(ProxyConfigTest, BlankValuesCountAsUnset) {
    // A blank lower-case variable hides a set upper-case one, bad or not.
    FakeEnv env{{{"https_proxy", " \t "},
                 {"HTTPS_PROXY", "garbage"},
                 {"http_proxy", ""},
                 {"no_proxy", "   "}},
                {}};
    auto config = proxy_config_from_env(env.lookup());
    ASSERT_TRUE(config) << error_text(config);
    EXPECT_FALSE(config->http || config->https || config->all || config->no_proxy);

    FakeEnv none;
    config = proxy_config_from_env(none.lookup());
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->http || config->https || config->all || config->no_proxy);
}

TEST(BuildProxyTest, AddressesInTheFormLibcurlReads) {
    struct Case {
        std::string_view url;
        std::string client;
    } cases[] = {
        // libcurl takes 1080 for an http proxy without a port; the address means 80.
        {"http://proxy.example", "http://proxy.example:80"},
        {"http://proxy.example:80/", "http://proxy.example:80"},
        {"http://u:p%40ss@proxy.example:3128/ignored", "http://u:p%40ss@proxy.example:3128"},
        {"http://u@proxy.example:3128", "http://u@proxy.example:3128"},
        {"https://proxy.example", "https://proxy.example:443"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"socks4://s.example", "socks4://s.example"},
        {"socks4a://s.example:1081", "socks4a://s.example:1081"},
        {"socks5://u:p@s.example:1080", "socks5://u:p@s.example:1080"},
        {"socks5h://s.example:9050", "socks5h://s.example:9050"},
    };
    for (const auto& c : cases) {
        auto proxy =
            build_proxy("HTTPS_PROXY", parsed_url(c.url), std::string("x"), ProxyKind::Https);
        ASSERT_TRUE(proxy) << c.url;
        EXPECT_EQ(proxy->url, c.client);
        EXPECT_EQ(proxy->kind, ProxyKind::Https);
        EXPECT_EQ(proxy->no_proxy, "x");
    }
}

TEST(BuildProxyTest, RechecksWithUpperCaseNameAndHiddenCredentials) {
    auto proxy = build_proxy("ALL_PROXY", parsed_url("ftp://user:secret@files.example/"),
                             std::nullopt, ProxyKind::All);
    ASSERT_FALSE(proxy);
    EXPECT_EQ(app_error_message(proxy.error()),
              "Invalid proxy configuration in ALL_PROXY ('ftp://<redacted>@files.example/'): "
              "unsupported scheme 'ftp'; expected one of http, https, socks4, socks4a, socks5, "
              "socks5h");
}

// Addresses the URL rules accept but libcurl cannot use: refused when the proxy is built,
// under the upper-case name, with the credentials hidden.
TEST(BuildProxyTest, RefusesWhatTheClientCannotUse) {
    struct Case {
        std::string_view url;
        std::string shown, reason;
    } cases[] = {
        {"http://user:s3cret@a!b:8080", "http://<redacted>@a!b:8080/", "Bad hostname"},
        {"https://user:s3cret@a$b", "https://<redacted>@a$b/", "Bad hostname"},
        {"socks5h://user:s3cret@a!b:1080", "socks5h://<redacted>@a!b:1080", "Bad hostname"},
        {"socks5://user:s3cret@a%20b:1080", "socks5://<redacted>@a%20b:1080", "Bad hostname"},
        {"socks4a://a*b", "socks4a://a*b", "Bad hostname"},
        {"socks5h://user:s3cret@pr\xc3\xb8xy.local:1080",
         "socks5h://<redacted>@pr%C3%B8xy.local:1080", "the host name is not ASCII"},
        // libcurl would drop a proxy whose user name or password it cannot decode and connect
        // directly.
        {"http://us%00er:s3cret@proxy.example:3128", "http://<redacted>@proxy.example:3128/",
         "URL decode error, most likely because of rubbish in the input"},
        {"socks5://user:s3%0Acret@proxy.example", "socks5://<redacted>@proxy.example",
         "URL decode error, most likely because of rubbish in the input"},
    };
    for (const auto& c : cases) {
        auto proxy = build_proxy("HTTPS_PROXY", parsed_url(c.url), std::nullopt, ProxyKind::Https);
        ASSERT_FALSE(proxy) << c.url;
        const std::string text = app_error_message(proxy.error());
        EXPECT_EQ(text, "Invalid proxy configuration in HTTPS_PROXY ('" + c.shown +
                            "'): Unsupported proxy syntax: " + c.reason)
            << c.url;
        EXPECT_EQ(text.find("s3"), std::string::npos) << text;
    }
}

// Every proxy of the configuration is built, also one no request of the run would use.
TEST(BuildProxyTest, AnUnusableEntryEndsTheBuildWhateverTheOthers) {
    ProxyConfig config;
    config.https = parsed_url("http://127.0.0.1:3128");
    config.all = parsed_url("socks5h://user:s3cret@a!b:1080");
    auto proxies = build_proxies(config);
    ASSERT_FALSE(proxies);
    EXPECT_EQ(app_error_message(proxies.error()),
              "Invalid proxy configuration in ALL_PROXY ('socks5h://<redacted>@a!b:1080'): "
              "Unsupported proxy syntax: Bad hostname");
}

TEST(NoProxyTest, ExclusionListEntries) {
    struct Case {
        std::string_view list, target;
        bool excluded;
    } cases[] = {
        {"*", "https://archive.org/", true},
        {"localhost, *", "https://archive.org/", true},
        {"archive.org", "https://archive.org/x", true},
        {"archive.org", "https://ia800100.us.archive.org/x", true},
        {"archive.org", "https://evilarchive.org/", false},
        {".archive.org", "https://archive.org/", true},
        {".archive.org", "https://ia1.archive.org/", true},
        {"ARCHIVE.org", "https://archive.org/", true},
        {"rchive.org", "https://archive.org/", false},
        {"127.0.0.1", "http://127.0.0.1:8080/", true},
        {"127.0.0.1", "http://127.0.0.2/", false},
        {"127.0.0.1", "http://localhost/", false},
        {"10.0.0.0/8", "http://10.200.3.4/", true},
        {"10.0.0.0/8", "http://11.0.0.1/", false},
        {"0.0.0.0/0", "http://11.0.0.1/", true},
        {"10.0.0.0/33", "http://10.0.0.1/", false},
        {"10.0.0.0/", "http://10.0.0.1/", false},
        {"10.0.0.0/+8", "http://10.0.0.1/", false},
        {"10.0.0.0/99999999999", "http://10.0.0.1/", false},
        {"192.168.1.0/25", "http://192.168.1.127/", true},
        {"192.168.1.0/25", "http://192.168.1.128/", false},
        {"::1", "http://[::1]:3128/", true},
        {"[::1]", "http://[::1]/", true},
        {"fd00::/8", "http://[fd12::1]/", true},
        {"fd00::/8", "http://[fe80::1]/", false},
        {"10.0.0.0/8", "http://[::ffff:a00:1]/", false},
        {"", "https://archive.org/", false},
        {" , ,", "https://archive.org/", false},
        {"example.test, archive.org ", "https://archive.org/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(no_proxy_matches(c.list, parsed_url(c.target)), c.excluded)
            << "'" << c.list << "' " << c.target;
}

TEST(ProxyForUrlTest, FirstCoveringProxyNotExcluded) {
    ProxyConfig config;
    config.http = parsed_url("http://hp.example:1");
    config.https = parsed_url("http://user:pw@sp.example:2");
    config.all = parsed_url("socks5h://ap.example:3");
    config.no_proxy = "internal.test";
    auto proxies = build_proxies(config);
    ASSERT_TRUE(proxies);
    ASSERT_EQ(proxies->size(), 3u);
    EXPECT_EQ(proxy_for_url(*proxies, parsed_url("http://archive.org/")), "http://hp.example:1");
    EXPECT_EQ(proxy_for_url(*proxies, parsed_url("https://archive.org/")),
              "http://user:pw@sp.example:2");
    EXPECT_EQ(proxy_for_url(*proxies, parsed_url("https://a.internal.test/")), "");

    config.http.reset();
    config.https.reset();
    proxies = build_proxies(config);
    ASSERT_TRUE(proxies);
    EXPECT_EQ(proxy_for_url(*proxies, parsed_url("https://archive.org/")),
              "socks5h://ap.example:3");
    EXPECT_EQ(proxy_for_url({}, parsed_url("https://archive.org/")), "");

    ProxyConfig only_http;
    only_http.http = parsed_url("http://hp.example");
    proxies = build_proxies(only_http);
    ASSERT_TRUE(proxies);
    EXPECT_EQ(proxy_for_url(*proxies, parsed_url("https://archive.org/")), "");
    EXPECT_EQ(proxy_for_url(*proxies, parsed_url("http://archive.org/")), "http://hp.example:80");
}

}  // namespace
}  // namespace larkfetch
