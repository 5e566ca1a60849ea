/*
 * Sends one GET and walks its redirect chain until a final answer or a failure ends it. Each turn
 * of the loop builds a request for the chain's current address, sends it, and lets follow_redirect
 * judge the answer and move the chain on. The chain lives for one call only, so the hop count and
 * the visited addresses start anew when a caller tries again.
 */
#include "downloader/redirected_get.hpp"

#include <utility>

#include "downloader/redirect.hpp"
#include "url/redact.hpp"
#include "utils/ascii.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

// The request for the chain's current address, with its cookies and range.
struct Hop {
    HttpRequest request;
    const char* cookie_flag = "no";
    std::string address;  // free of credentials, as the log gives it
};

// Building a new request for each hop keeps a Cookie header made for one address from travelling
// to the next. A cookie error ends the chain before anything is sent to that address.
Result<Hop> next_hop(const RedirectedGet& get, const Url& url) {
    auto cookie = attach_cookies(get.cookies, url);
    if (!cookie)
        return unexpected(std::move(cookie).error());
    Hop hop{HttpRequest::get(url.href()), *cookie ? "yes" : "no", redact_url_credentials(url)};
    if (*cookie)
        hop.request.header("Cookie", **cookie);
    if (get.range)
        hop.request.header("Range", *get.range);
    if (get.range)
        log_verbose(get.logger, "http", "-> GET {} (cookies={}, range={})", hop.address,
                    hop.cookie_flag, *get.range);
    else
        log_verbose(get.logger, "http", "-> GET {} (cookies={})", hop.address, hop.cookie_flag);
    return hop;
}

}  // namespace

asio::awaitable<AttemptResult<FinalAnswer>> get_following_redirects(const RedirectedGet& get,
                                                                    const Url& start) {
    RedirectChain chain(start);
    for (;;) {
        auto hop = next_hop(get, chain.current_url);
        if (!hop)
            co_return unexpected(std::move(hop).error());
        // Only the request is moved out; the hop's address and cookie flag are still read by the
        // log lines below.
        auto sending = get.sender.send(std::move(hop->request), get.interrupt);
        auto sent = co_await std::move(sending);
        // The outer result carries the interrupt and the inner one the client's own failure, so
        // the outer has to be tested first.
        if (!sent)
            co_return unexpected(from_interrupted(sent.error()));
        if (!*sent) {
            HttpClientError error = std::move(*sent).error();
            log_verbose(get.logger, "http", "<- error GET {} (cookies={}): {}", hop->address,
                        hop->cookie_flag, error.text);
            co_return unexpected(AttemptFailure::Transport{std::move(error)});
        }
        std::unique_ptr<ReceivedAnswer> answer = std::move(**sent);
        const std::uint16_t status = answer->status();
        log_verbose(get.logger, "http", "<- {} GET {} (cookies={})", status_text(status),
                    hop->address, hop->cookie_flag);
        auto next = follow_redirect(chain, status, answer->headers().get("Location"), get.logger);
        if (!next)
            co_return unexpected(std::move(next).error());
        if (*next) {
            if (get.on_hop)
                get.on_hop(chain.current_url);
            // The redirect's own answer is destroyed here, before the next request goes out.
            continue;
        }
        if (is_retryable_status(status)) {
            std::optional<std::string> retry_after;
            if (auto value = answer->headers().get("Retry-After");
                value && is_visible_ascii_or_blank(*value))
                retry_after.emplace(*value);
            co_return unexpected(AttemptFailure::Status{status, std::move(retry_after)});
        }
        // A status such as 404 also leaves here as a value, not an error, so the caller has to
        // look at it.
        co_return FinalAnswer{std::move(answer), std::move(chain.current_url)};
    }
}

}  // namespace larkfetch
