/*
 * Validates the proxies first, then builds the client around a callback that owns them and looks
 * one up for the address it is given.
 */
#include "app/client_setup.hpp"

#include "url/url.hpp"

namespace larkfetch {

Result<HttpClient> build_http_client(const ProxyConfig& config) {
    auto proxies = build_proxies(config);
    if (!proxies)
        return unexpected(std::move(proxies).error());
    // Calls the overload that takes a callback, not this function.
    auto client = build_http_client([proxies = std::move(*proxies)](const std::string& address) {
        auto url = Url::parse(address);
        return url ? proxy_for_url(proxies, *url) : std::string();
    });
    if (!client)
        return unexpected(from_http_error(std::move(client).error()));
    return std::move(*client);
}

}  // namespace larkfetch
