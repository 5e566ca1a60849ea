#pragma once
// The run's HTTP client with the proxies of the environment.

#include "downloader/proxy.hpp"
#include "errors.hpp"
#include "net/http_client.hpp"

namespace larkfetch {

// Validates the proxies of `config` and builds the client that uses them: every request goes
// through the proxy chosen for its address, or directly when none applies.
Result<HttpClient> build_http_client(const ProxyConfig& config);

}  // namespace larkfetch
