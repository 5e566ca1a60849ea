#pragma once
// The program's one GET with redirect following, used by the metadata request and by every
// file transfer: cookies decided afresh for every address, the caller's Range header on every
// hop, the "http" lines of the verbose log, the send raced with the interrupt, the chain's
// rules (follow_redirect) and the Retry-After of a status worth retrying. What the final
// answer means is the caller's.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cookie.hpp"
#include "downloader/body_source.hpp"
#include "downloader/retry_loop.hpp"
#include "platform/logger.hpp"
#include "runtime/interrupt.hpp"
#include "url/url.hpp"

namespace larkfetch {

// The answer at the end of a redirect chain: not a redirect, and not a status worth retrying.
struct FinalAnswer {
    std::unique_ptr<ReceivedAnswer> answer;  // never null
    Url url;                                 // the address that gave it
};

struct RedirectedGet {
    const RequestSender& sender;
    const CookieSource* cookies = nullptr;
    const InterruptState& interrupt;
    const VerboseLogger& logger;
    std::optional<std::string> range{};  // the Range header's value, sent on every hop
    // Called with the next address after every redirect hop; may be empty.
    std::function<void(const Url&)> on_hop{};
};

// One chain from `start`. A transport failure and a retryable status (408, 429, 500 to 599,
// with its Retry-After when that is visible ASCII) may be retried by the caller; an
// interruption, a cookie failure and a refused redirect are final.
boost::asio::awaitable<AttemptResult<FinalAnswer>> get_following_redirects(const RedirectedGet& get,
                                                                           const Url& start);

}  // namespace larkfetch
