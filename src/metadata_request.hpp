#pragma once
// The metadata request: fetches the item's _files.xml with our own redirect following,
// retries, a size limit and a UTF-8 check, and parses it.

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "archive_metadata.hpp"
#include "cookie.hpp"
#include "downloader/retry.hpp"
#include "errors.hpp"
#include "runtime/interrupt.hpp"
#include "platform/logger.hpp"
#include "net/http_client.hpp"
#include "ui/status_line.hpp"
#include "url/url.hpp"

namespace larkfetch {

// The largest metadata document we accept.
inline constexpr std::uint64_t kMaxMetadataBytes = 64ULL * 1024 * 1024;

struct FetchedMetadata {
    std::vector<XmlFile> files;  // document order
    Url url;                     // the address the request started from, whatever redirects said
};

boost::asio::awaitable<Result<FetchedMetadata>> fetch_metadata(
    Url metadata_url, HttpClient client, const StatusLine& status, RetryPolicy policy,
    InterruptState interrupt, VerboseLogger logger, const CookieSource* cookies);

// The body text of the metadata address, after redirects and retries; the attempt loop of
// fetch_metadata.
boost::asio::awaitable<Result<std::string>> fetch_text_with_retry(
    const HttpClient& client, const CookieSource* cookies, const StatusLine& status,
    const Url& metadata_url, const RetryPolicy& policy, const InterruptState& interrupt,
    const VerboseLogger& logger, std::uint64_t max_body_bytes);

}  // namespace larkfetch
