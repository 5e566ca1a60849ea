#include "app/client_setup.hpp"

#include "url/url.hpp"

namespace larkfetch {

Result<HttpClient> build_http_client(const ProxyConfig& config) {
    auto proxies = build_proxies(config);
    if (!proxies)
        return unexpected(std::move(proxies).error());
    return build_http_client([proxies = std::move(*proxies)](const std::string& address) {
        auto url = Url::parse(address);
        return url ? proxy_for_url(proxies, *url) : std::string();
    });
}

}  // namespace larkfetch
