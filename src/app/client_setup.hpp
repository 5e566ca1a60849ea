#pragma once
// The run's HTTP client with the proxies and the trusted roots of the environment.

#include <string>

#include "downloader/proxy.hpp"
#include "errors.hpp"
#include "net/http_client.hpp"

namespace larkfetch {

// The roots TLS trusts: the built-in web roots, or, when the environment variable
// SSL_CERT_FILE is set and not empty, the PEM bundle it names instead. A bundle that cannot be
// read is an error of kind `Builder`: it fails the client's build, not every later request.
Expected<std::string, HttpClientError> trusted_roots_from_environment();

// Validates the proxies of `config` and builds the client that uses them: every request goes
// through the proxy chosen for its address, or directly when none applies. TLS trusts the
// roots of trusted_roots_from_environment.
Result<HttpClient> build_http_client(const ProxyConfig& config);

}  // namespace larkfetch
