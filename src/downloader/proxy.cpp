/*
 * Turns environment variables into checked proxy URLs, turns those into the address strings
 * libcurl is given, and picks one of them per request. A proxy value passes a UTF-8 check,
 * trimming, text checks, parsing and the URL rules in that sequence, and the first failure is
 * returned instead of a configuration. build_proxies later repeats the URL rules and gives every
 * entry its own copy of the one exclusion list, which proxy_for_url consults for each target.
 * Values quoted in errors are redacted or replaced by a placeholder, since the raw text may hold a
 * password.
 */
#include "downloader/proxy.hpp"

#include <charconv>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "net/proxy_check.hpp"
#include "url/ip_address.hpp"
#include "url/redact.hpp"
#include "utils/ascii.hpp"
#include "utils/text.hpp"
#include "utils/unicode.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kNonUtf8Value = "<non-UTF-8>";
constexpr std::string_view kNonUtf8Reason = "environment variable value is not valid UTF-8";
constexpr std::string_view kWhiteSpaceReason =
    "proxy URL must not contain whitespace or control characters";
constexpr std::string_view kNoSchemeReason = "proxy URL must include a scheme followed by '://'";
constexpr std::string_view kInvalidUrlReason = "invalid URL ({})";
constexpr std::string_view kSeparatorReason =
    "proxy URL must include '://' immediately after the scheme";
constexpr std::string_view kSchemeReason =
    "unsupported scheme '{}'; expected one of http, https, socks4, socks4a, socks5, socks5h";
constexpr std::string_view kNoHostReason = "proxy URL must include a host";
constexpr std::string_view kPortZeroReason = "proxy port must not be 0";

AppError invalid_proxy(std::string_view var, std::string value, std::string reason) {
    return AppError::InvalidProxy{std::string(var), std::move(value), std::move(reason)};
}

struct ProxyVar {
    std::string name;  // the name under which the value was found
    std::string value;
};

// The lower-case name wins whenever a variable of that name exists, even a blank one: that is
// how the user switches off a proxy set in the upper-case form.
Result<std::optional<ProxyVar>> read_proxy_var(const EnvLookup& lookup, std::string_view lower,
                                               std::string_view upper) {
    // Tracks which spelling supplied the value, so that an error names the variable the user
    // really set.
    std::string_view found = lower;
    auto value = lookup(lower);
    if (!value) {
        found = upper;
        value = lookup(upper);
    }
    if (!value)
        return std::optional<ProxyVar>();
    // A blank value passes here and counts as present; the callers trim it and then treat it as no
    // setting. Bytes that are not UTF-8 are not quoted in the error, only the placeholder is.
    if (!is_valid_utf8(*value))
        return unexpected(
            invalid_proxy(found, std::string(kNonUtf8Value), std::string(kNonUtf8Reason)));
    return std::optional<ProxyVar>(ProxyVar{std::string(found), std::move(*value)});
}

// Works on decoded scalars, not bytes, because the range 0x80 to 0x9F also occurs inside
// multi-byte characters: "ß" is C3 9F, and a byte test would take its second byte for a control
// character. A sequence that does not decode counts as a hit, so the index only ever advances by
// the length of a valid scalar.
bool has_white_space_or_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar c = utf8::decode(text, i);
        if (!c.valid || is_white_space(c.value) || c.value <= 0x1F ||
            (c.value >= 0x7F && c.value <= 0x9F))
            return true;
        i += c.length;
    }
    return false;
}

bool is_supported_scheme(std::string_view scheme) {
    for (std::string_view s : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
        if (scheme == s)
            return true;
    return false;
}

// The rules that need a parsed URL. They run when the environment is read and again in
// build_proxy, which takes a Url from its caller and cannot assume where it came from.
Result<void> check_proxy_url(std::string_view var, std::string_view value, const Url& url) {
    auto fail = [&](std::string reason) {
        return unexpected(invalid_proxy(var, redact_url_text(value), std::move(reason)));
    };
    if (!is_supported_scheme(url.scheme()))
        return fail(fmt::format(kSchemeReason, url.scheme()));
    const auto host = url.host();
    if (!host || host->empty())
        return fail(std::string(kNoHostReason));
    // A URL without a port passes: an empty optional never equals 0, so only an explicit ":0" is
    // refused.
    if (url.port() == 0)
        return fail(std::string(kPortZeroReason));
    return {};
}

// Blank text yields an empty optional, not an error; this is what lets a blank lower-case variable
// switch a proxy off. From there on the trimmed text, not the raw value, is checked and quoted.
Result<std::optional<Url>> parse_proxy_url(std::string_view var, std::string_view raw) {
    const auto text = trim_white_space(raw);
    if (text.empty())
        return std::optional<Url>();
    auto fail = [&](std::string reason) {
        return unexpected(invalid_proxy(var, redact_url_text(text), std::move(reason)));
    };
    // Tested before parsing, so the verdict does not depend on what the parser does with such
    // characters.
    if (has_white_space_or_control(text))
        return fail(std::string(kWhiteSpaceReason));
    // Catches the common "host:3128" form and tells the user what is absent, where the parser
    // could read "host" as a scheme.
    if (text.find("://") == std::string_view::npos)
        return fail(std::string(kNoSchemeReason));
    auto parsed = Url::parse(text);
    if (!parsed)
        return fail(fmt::format(kInvalidUrlReason, parsed.error().text));
    // "http:/host://x" parses (as "http://host/..."), but is not what the user meant.
    if (text.substr(parsed->scheme().size()).substr(0, 3) != "://")
        return fail(std::string(kSeparatorReason));
    if (auto checked = check_proxy_url(var, text, *parsed); !checked)
        return unexpected(std::move(checked).error());
    return std::optional<Url>(std::move(*parsed));
}

Result<std::optional<Url>> read_proxy_url(const EnvLookup& lookup, std::string_view lower,
                                          std::string_view upper) {
    auto var = read_proxy_var(lookup, lower, upper);
    if (!var)
        return unexpected(std::move(var).error());
    if (!*var)
        return std::optional<Url>();
    return parse_proxy_url((*var)->name, (*var)->value);
}

// The proxy address as libcurl reads it. The path of the parsed form is dropped, and a port is
// always written where the scheme has a known one.
std::string client_proxy_text(const Url& url) {
    std::string text = fmt::format("{}://", url.scheme());
    // User information is written only when there is some, and the colon only with a non-empty
    // password: user "u" alone gives "u@", not "u:@".
    if (url.has_credentials()) {
        text += url.username();
        if (!url.password().empty())
            text += fmt::format(":{}", url.password());
        text += '@';
    }
    // Dereferenced without a test, so the URL must have passed check_proxy_url first, as it has in
    // build_proxy.
    text += *url.host();
    if (const auto port = url.port_or_known_default())
        text += fmt::format(":{}", *port);
    return text;
}

// Matches the name itself or a subdomain, and only at a label boundary. For entry "example.com"
// (11 characters), host "a.example.com" (13) has its dot at index 13 - 11 - 1 = 1 and matches,
// while "badexample.com" (14) has "d" at index 2 and does not. The length test comes first because
// it keeps that unsigned subtraction from wrapping. An entry of just "." is empty once stripped
// and matches nothing.
bool domain_entry_matches(std::string_view entry, std::string_view host) {
    if (!entry.empty() && entry.front() == '.')
        entry.remove_prefix(1);
    if (entry.empty())
        return false;
    if (ascii_iequals(entry, host))
        return true;
    return host.size() > entry.size() + 1 && host[host.size() - entry.size() - 1] == '.' &&
           ascii_iequals(host.substr(host.size() - entry.size()), entry);
}

bool address_entry_matches(std::string_view entry, const IpAddress& host) {
    unsigned prefix = host.v6 ? 128 : 32;
    if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
        const auto bits = entry.substr(slash + 1);
        const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        if (ec != std::errc() || end != bits.data() + bits.size())
            return false;
        entry = entry.substr(0, slash);
    }
    const auto network = parse_ip_address(without_brackets(entry));
    return network && same_network(*network, host, prefix);
}

bool kind_covers(ProxyKind kind, std::string_view scheme) {
    switch (kind) {
        case ProxyKind::Http:
            return scheme == "http";
        case ProxyKind::Https:
            return scheme == "https";
        case ProxyKind::All:
            return true;
    }
    return false;
}

}  // namespace

// The pointers tie each pair of names to the field it fills, and the array order decides which of
// several bad values is reported.
Result<ProxyConfig> proxy_config_from_env(const EnvLookup& lookup) {
    ProxyConfig config;
    const std::pair<std::optional<Url>*, std::pair<std::string_view, std::string_view>> pairs[] = {
        {&config.http, {"http_proxy", "HTTP_PROXY"}},
        {&config.https, {"https_proxy", "HTTPS_PROXY"}},
        {&config.all, {"all_proxy", "ALL_PROXY"}},
    };
    for (const auto& [field, names] : pairs) {
        auto url = read_proxy_url(lookup, names.first, names.second);
        if (!url)
            return unexpected(std::move(url).error());
        *field = std::move(*url);
    }
    auto list = read_proxy_var(lookup, "no_proxy", "NO_PROXY");
    if (!list)
        return unexpected(std::move(list).error());
    // A blank list leaves the field unset, which keeps the promise that no_proxy is never empty
    // when present.
    if (*list)
        if (const auto text = trim_white_space((*list)->value); !text.empty())
            config.no_proxy = std::string(text);
    return config;
}

Result<ClientProxy> build_proxy(std::string_view var, const Url& url,
                                std::optional<std::string> no_proxy, ProxyKind kind) {
    if (auto checked = check_proxy_url(var, url.href(), url); !checked)
        return unexpected(std::move(checked).error());
    // What the URL rules accept, libcurl may still refuse (a host such as "a!b", which it would
    // refuse only once a request uses the proxy, quoting the address with its credentials).
    std::string text = client_proxy_text(url);
    if (auto usable = check_proxy_address(text); !usable)
        return unexpected(invalid_proxy(var, redact_url_text(url.href()), usable.error().text));
    return ClientProxy{kind, std::move(text), std::move(no_proxy)};
}

// The order matters to proxy_for_url, which takes the first fit: the scheme's own proxy must stand
// before the general one. One failing entry discards the whole list.
Result<std::vector<ClientProxy>> build_proxies(const ProxyConfig& config) {
    std::vector<ClientProxy> proxies;
    const std::tuple<const std::optional<Url>*, std::string_view, ProxyKind> entries[] = {
        {&config.http, "HTTP_PROXY", ProxyKind::Http},
        {&config.https, "HTTPS_PROXY", ProxyKind::Https},
        {&config.all, "ALL_PROXY", ProxyKind::All},
    };
    for (const auto& [url, var, kind] : entries) {
        if (!*url)
            continue;
        auto proxy = build_proxy(var, **url, config.no_proxy, kind);
        if (!proxy)
            return unexpected(std::move(proxy).error());
        proxies.push_back(std::move(*proxy));
    }
    return proxies;
}

bool no_proxy_matches(std::string_view list, const Url& target) {
    const auto host_text = target.host();
    if (!host_text || host_text->empty())
        return false;
    const std::string_view host = without_brackets(*host_text);
    const auto host_address = parse_ip_address(host);
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto entry = trim_white_space(list.substr(0, comma));
        // Without a further comma the rest of the list was the last entry, and emptying the view
        // ends the loop.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*")
            return true;
        if (entry.empty())
            continue;
        if (host_address ? address_entry_matches(entry, *host_address)
                         : domain_entry_matches(entry, host))
            return true;
    }
    return false;
}

// An excluded proxy does not end the search; the next one is tried against its own list. The
// result may carry a user name and password, so it must not go into a message or log as it is.
std::string proxy_for_url(const std::vector<ClientProxy>& proxies, const Url& target) {
    for (const auto& proxy : proxies) {
        if (!kind_covers(proxy.kind, target.scheme()))
            continue;
        if (proxy.no_proxy && no_proxy_matches(*proxy.no_proxy, target))
            continue;
        return proxy.url;
    }
    return {};
}

}  // namespace larkfetch
