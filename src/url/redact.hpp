#pragma once
// Hiding credentials in addresses before they are logged or shown, and the host of an
// address as the progress display names it.

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace larkfetch {

// The URL's text with its user name and password replaced by "<redacted>" in front of the
// host ("https://<redacted>@host/path"); a URL without credentials comes back exactly as its
// text. Never fails.
std::string redact_url_credentials(const Url& url);

// For address text that may not parse: trimmed of white space; everything up to the last '@'
// after a valid "scheme://" prefix (or from the first character when there is no such prefix)
// becomes "<redacted>". Text without '@' comes back trimmed and otherwise unchanged. This
// over-redacts an '@' in a path, which is the safe direction.
std::string redact_url_text(std::string_view text);

// The URL's host as its text shows it ("archive.org", "127.0.0.1", "[::1]"); none when the
// URL has no host.
std::optional<std::string> url_host(const Url& url);

}  // namespace larkfetch
