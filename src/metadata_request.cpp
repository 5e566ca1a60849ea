#include "metadata_request.hpp"

#include <optional>
#include <variant>

#include <fmt/format.h>

#include "downloader/redirected_get.hpp"
#include "runtime/wait.hpp"
#include "url/redact.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

// The name shown while the document is fetched: the address's last path segment as written,
// or the whole address when there is none.
std::string announced_name(const Url& url) {
    const auto segments = url.path_segments();
    // An address ending in ".../item/b.xml" is announced as "b.xml"; an empty last segment would
    // show the user nothing, so the whole address stands in.
    if (segments.empty() || segments.back().empty())
        return url.href();
    return segments.back();
}

// An interrupted send or chunk read ends the request; it is never retried.
AttemptError stop_interrupted(Interrupted interrupted) {
    return from_interrupted(interrupted);
}

// One redirect chain from the metadata address, up to a response that is neither a redirect
// nor worth retrying; any other error status is final.
asio::awaitable<AttemptResult<std::unique_ptr<ReceivedAnswer>>> final_response(
    const RequestSender& sender, const CookieSource* cookies, const Url& metadata_url,
    const InterruptState& interrupt, const VerboseLogger& logger) {
    const RedirectedGet get{
        .sender = sender, .cookies = cookies, .interrupt = interrupt, .logger = logger};
    auto answer = co_await get_following_redirects(get, metadata_url);
    if (!answer)
        co_return unexpected(std::move(answer).error());
    const std::uint16_t s = answer->answer->status();
    if (s >= 400 && s <= 599)
        co_return unexpected(classify_http_status(s, cookies != nullptr, false));
    co_return std::move(answer->answer);
}

// The body, read into the document reader as it arrives. A client error while reading may
// pass; the limits and the UTF-8 check are final. The checks keep the order they would have
// over the whole body: the size limit and the read errors as each chunk arrives, then UTF-8,
// then the document's own failures. So a document that fails early, or a bad UTF-8 sequence,
// does not end the read: the rest of the body is still received (and no longer parsed) so that
// a later chunk's error, which comes first in that order, is the one reported.
asio::awaitable<AttemptResult<ParsedListing>> read_body_limited(ReceivedAnswer& response,
                                                                std::uint64_t max_body_bytes,
                                                                const InterruptState& interrupt) {
    const auto length = response.declared_length();
    if (length && *length > max_body_bytes)
        co_return unexpected(AppError::Network{
            fmt::format("Response body size ({} bytes) exceeds maximum allowed limit of {} bytes",
                        *length, max_body_bytes)});
    Utf8Checker utf8;
    FilesXmlReader document(length.value_or(0));
    std::uint64_t received = 0;
    for (;;) {
        auto pulling = until_interrupted(response.next_chunk(), interrupt);
        auto chunk = flatten(co_await std::move(pulling), stop_interrupted,
                             [](HttpClientError e) -> AttemptError {
                                 return AttemptFailure::BodyRead{std::move(e)};
                             });
        if (!chunk)
            co_return unexpected(std::move(chunk).error());
        if (!*chunk)
            break;
        const std::string_view piece = **chunk;
        if (received + piece.size() > max_body_bytes)
            co_return unexpected(AppError::Network{fmt::format(
                "Response body exceeded maximum allowed limit of {} bytes", max_body_bytes)});
        received += piece.size();
        utf8.feed(piece);
        if (!utf8.failed())
            document.feed(piece);
    }
    if (auto bad = utf8.finish())
        co_return unexpected(
            AppError::Network{fmt::format("Response body is not valid UTF-8: {}", *bad)});
    co_return std::move(document).finish();
}

// One attempt: a fresh redirect chain, then the body of its final response.
asio::awaitable<AttemptResult<ParsedListing>> fetch_once(
    const RequestSender& sender, const CookieSource* cookies, const Url& metadata_url,
    const InterruptState& interrupt, const VerboseLogger& logger, std::uint64_t max_body_bytes) {
    auto response = co_await final_response(sender, cookies, metadata_url, interrupt, logger);
    if (!response)
        co_return unexpected(std::move(response).error());
    co_return co_await read_body_limited(**response, max_body_bytes, interrupt);
}

}  // namespace

asio::awaitable<Result<ParsedListing>> fetch_listing_with_retry(
    const RequestSender& sender, const CookieSource* cookies, RetryObserver& observer,
    const Url& metadata_url, const RetryPolicy& policy, const InterruptState& interrupt,
    const VerboseLogger& logger, std::uint64_t max_body_bytes) {
    RetryContext context{
        policy,   redact_url_credentials(metadata_url), cookies != nullptr, interrupt, logger,
        &observer};
    co_return co_await run_with_retries<ParsedListing>(
        [&] {
            return fetch_once(sender, cookies, metadata_url, interrupt, logger, max_body_bytes);
        },
        std::move(context));
}

asio::awaitable<Result<FetchedMetadata>> fetch_metadata(
    Url metadata_url, HttpClient client, MetadataObserver& observer, RetryPolicy policy,
    InterruptState interrupt, VerboseLogger logger, const CookieSource* cookies) {
    observer.fetching(announced_name(metadata_url));
    const ClientSender sender(std::move(client));
    auto listing = co_await fetch_listing_with_retry(sender, cookies, observer, metadata_url,
                                                     policy, interrupt, logger, kMaxMetadataBytes);
    if (!listing) {
        observer.failed();
        co_return unexpected(
            settle_interruption(std::move(listing).error(), interrupt.is_running()));
    }
    if (!interrupt.is_running()) {
        observer.failed();
        co_return unexpected(AppError::Interrupted{});
    }

    // The document was read as it arrived; what is left is to say so and hand the outcome on.
    observer.parsing();
    auto files = std::move(*listing);
    if (!files) {
        observer.failed();
        co_return unexpected(std::move(files).error());
    }
    log_verbose(logger, "metadata", "parsed {} file(s) from {}", files->size(),
                redact_url_credentials(metadata_url));
    co_return FetchedMetadata{std::move(*files), std::move(metadata_url)};
}

}  // namespace larkfetch
