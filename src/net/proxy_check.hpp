#pragma once
// Putting a proxy address to libcurl's own reading before any request uses it.

#include <string>

#include "net/http_error.hpp"
#include "utils/result.hpp"

namespace larkfetch {

// Whether libcurl can use `address` (in the form a ProxyChooser returns) as a proxy. libcurl
// judges a proxy only when a request uses it, and not always loudly: a host it refuses fails
// every request, a user name it cannot decode makes it drop the proxy and connect directly. So
// the proxies are put to libcurl's own reading before the client is built. The error's text
// holds no part of the address.
Expected<void, HttpClientError> check_proxy_address(const std::string& address);

}  // namespace larkfetch
