#pragma once
// The metadata request: fetches the item's _files.xml with our own redirect following,
// retries, a size limit and a UTF-8 check, and parses it as it arrives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "archive_metadata.hpp"
#include "cookie.hpp"
#include "downloader/body_source.hpp"
#include "downloader/retry.hpp"
#include "downloader/retry_loop.hpp"
#include "errors.hpp"
#include "net/http_client.hpp"
#include "platform/logger.hpp"
#include "runtime/interrupt.hpp"
#include "url/url.hpp"

namespace larkfetch {

// The largest metadata document we accept.
inline constexpr std::uint64_t kMaxMetadataBytes = 64ULL * 1024 * 1024;

struct FetchedMetadata {
    std::vector<XmlFile> files;  // document order
    Url url;                     // the address the request started from, whatever redirects said
};

// What the request tells the user while it runs; the run shows it on its status line.
class MetadataObserver : public RetryObserver {
  public:
    // The request begins; `document` names the document asked for.
    virtual void fetching(std::string_view document) = 0;
    // The document has arrived and is being parsed.
    virtual void parsing() = 0;
    // The request failed: whatever was shown for it goes away before the error is returned.
    virtual void failed() = 0;

  protected:
    ~MetadataObserver() = default;
};

boost::asio::awaitable<Result<FetchedMetadata>> fetch_metadata(
    Url metadata_url, HttpClient client, MetadataObserver& observer, RetryPolicy policy,
    InterruptState interrupt, VerboseLogger logger, const CookieSource* cookies);

// The document of an answer that arrived whole: its records, or why they could not be read.
using ParsedListing = Result<std::vector<XmlFile>>;

// The attempt loop of fetch_metadata: the metadata address after redirects and retries, its
// body checked and parsed while it arrives. The outer error ends the request (a status, a
// client error, a limit, bad UTF-8, an interruption); the inner one is the document's.
boost::asio::awaitable<Result<ParsedListing>> fetch_listing_with_retry(
    const RequestSender& sender, const CookieSource* cookies, RetryObserver& observer,
    const Url& metadata_url, const RetryPolicy& policy, const InterruptState& interrupt,
    const VerboseLogger& logger, std::uint64_t max_body_bytes);

}  // namespace larkfetch
