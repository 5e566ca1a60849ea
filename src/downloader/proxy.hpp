#pragma once
// Proxy settings from the environment, checked strictly before any request is made, and the
// choice of proxy for each request address. No proxy address ever appears in a message with its
// user name or password.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/env.hpp"
#include "url/url.hpp"

namespace larkfetch {

struct ProxyConfig {
    std::optional<Url> http;              // for requests to http addresses
    std::optional<Url> https;             // for requests to https addresses
    std::optional<Url> all;               // for requests of any scheme
    std::optional<std::string> no_proxy;  // exclusion list, trimmed, never empty
};

// Reads http_proxy/HTTP_PROXY, https_proxy/HTTPS_PROXY, all_proxy/ALL_PROXY and
// no_proxy/NO_PROXY in that order, the lower-case name first. The first bad value ends the
// reading with InvalidProxy; later variables are not looked at.
Result<ProxyConfig> proxy_config_from_env(const EnvLookup& lookup = process_env);

enum class ProxyKind { Http, Https, All };

// One proxy as the HTTP client uses it.
struct ClientProxy {
    ProxyKind kind = ProxyKind::All;
    // The address in the form libcurl takes, credentials included: scheme, user information,
    // host and always a port where the scheme has a known one (libcurl would take 1080 for an
    // http proxy without a port, where the address means 80).
    std::string url;
    std::optional<std::string> no_proxy;
};

// Checks `url` once more, and that the HTTP client can use it, and turns it into a client proxy
// with the exclusion list attached. `var` is the upper-case variable name used in errors.
Result<ClientProxy> build_proxy(std::string_view var, const Url& url,
                                std::optional<std::string> no_proxy, ProxyKind kind);

// Every proxy of the configuration, in the order the client consults them: http, https, all.
Result<std::vector<ClientProxy>> build_proxies(const ProxyConfig& config);

// Whether an exclusion list names the host of `target`. The list is comma-separated; an entry
// is "*" (every host), an IP address, an address range ("10.0.0.0/8", "fd00::/8") or a domain
// name, which also covers its subdomains (a leading "." is optional). ASCII case is ignored.
bool no_proxy_matches(std::string_view list, const Url& target);

// The proxy address to use for a request to `target`, or "" for a direct connection: the first
// proxy whose kind covers the target's scheme and whose exclusion list does not name its host.
std::string proxy_for_url(const std::vector<ClientProxy>& proxies, const Url& target);

}  // namespace larkfetch
