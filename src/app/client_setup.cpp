/*
 * Builds the HTTP client in three steps, each of which can end the build with an error: the
 * proxies are validated, the trusted roots are loaded, and both are handed to the lower-level
 * build_http_client overload. Errors of the HTTP layer are converted to the application's error
 * type on the way out.
 */
#include "app/client_setup.hpp"

#include <fmt/format.h>

#include "net/ca_bundle.hpp"
#include "platform/env.hpp"
#include "platform/read_file.hpp"
#include "url/url.hpp"

namespace larkfetch {

namespace {

// Far above any real bundle (the web roots take about 200 KiB).
constexpr std::size_t kMaxBundleBytes = 16 * 1024 * 1024;

}  // namespace

Expected<std::string, HttpClientError> trusted_roots_from_environment() {
    const auto path = process_env("SSL_CERT_FILE");
    if (!path || path->empty())
        return std::string(builtin_root_certificates());
    // The size limit bounds what a mistaken path can load into memory; a failed read is reported
    // with the path and the reason.
    auto text = read_regular_file(*path, kMaxBundleBytes);
    if (!text)
        return unexpected(HttpClientError{
            HttpClientError::Kind::Builder, std::nullopt,
            fmt::format("cannot read the certificate bundle named by SSL_CERT_FILE ({}): {}", *path,
                        text.error().message)});
    return std::move(*text);
}

Result<HttpClient> build_http_client(const ProxyConfig& config) {
    auto proxies = build_proxies(config);
    if (!proxies)
        return unexpected(std::move(proxies).error());
    auto roots = trusted_roots_from_environment();
    if (!roots)
        return unexpected(from_http_error(std::move(roots).error()));
    // The closure owns the validated proxies, so the client does not depend on `config` after this
    // function returns. The proxy is looked up anew for the address of each call.
    auto client = build_http_client(
        [proxies = std::move(*proxies)](const std::string& address) {
            auto url = Url::parse(address);
            return url ? proxy_for_url(proxies, *url) : std::string();
        },
        std::move(*roots));
    if (!client)
        return unexpected(from_http_error(std::move(client).error()));
    return std::move(*client);
}

}  // namespace larkfetch
