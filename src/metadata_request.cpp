#include "metadata_request.hpp"

#include <charconv>
#include <chrono>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "downloader/redirect.hpp"
#include "net/interruptible.hpp"
#include "runtime/sleep.hpp"
#include "term/display.hpp"
#include "ui/theme/palette.hpp"
#include "url/redact.hpp"
#include "utils/ascii.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

// What one attempt (one redirect chain) ends with.
struct RetryOutcome {
    RetryDelay delay;
    std::string reason;
};
using AttemptOutcome = std::variant<RetryOutcome, AppError, Response>;

// What reading a body ends with: the text, a final error, or a client error that may be retried.
using BodyOutcome = std::variant<std::string, AppError, HttpClientError>;

RetryDelay next_delay(std::uint32_t attempt, std::optional<std::string_view> retry_after,
                      const RetryPolicy& policy) {
    return retry_delay(attempt + 1, retry_after, std::chrono::system_clock::now(), policy);
}

// The name shown while the document is fetched: the address's last path segment as written,
// or the whole address when there is none.
std::string announced_name(const Url& url) {
    const auto segments = url.path_segments();
    if (segments.empty() || segments.back().empty())
        return url.href();
    return segments.back();
}

asio::awaitable<Result<void>> metadata_retry_wait(RetryDelay delay, std::uint32_t& attempt,
                                                  const RetryPolicy& policy,
                                                  const Url& metadata_url, std::string_view reason,
                                                  const InterruptState& interrupt,
                                                  const VerboseLogger& logger,
                                                  const StatusLine& status) {
    const auto& caps = status.caps();
    // The reason can quote the client's error text. Each stream gates it on its own: the status
    // line here by standard output, the logger by standard error.
    const std::string shown_reason =
        status.interactive() ? display_safe(reason, caps.ascii_only) : std::string(reason);
    const auto notice = begin_metadata_retry(attempt, policy, metadata_url, delay.label, reason,
                                             shown_reason, delay.delay, paint_warning("!", caps));
    log_verbose(logger, kRetryLogTarget, "{}", notice.log_line);
    set_status_text(status, notice.status_text);
    co_return co_await interruptible_sleep(delay.delay, interrupt);
}

// One redirect chain from the metadata address, up to a response that is not a redirect.
asio::awaitable<AttemptOutcome> one_attempt(const HttpClient& client, const CookieSource* cookies,
                                            const Url& metadata_url, std::uint32_t attempt,
                                            const RetryPolicy& policy,
                                            const InterruptState& interrupt,
                                            const VerboseLogger& logger) {
    const bool cookies_supplied = cookies != nullptr;
    RedirectChain chain(metadata_url);
    for (;;) {
        auto cookie = attach_cookies(cookies, chain.current_url);
        if (!cookie)
            co_return std::move(cookie).error();
        HttpRequest request = HttpRequest::get(chain.current_url.href());
        if (*cookie)
            request.header("Cookie", **cookie);
        const char* cookie_flag = *cookie ? "yes" : "no";
        const std::string address = redact_url_credentials(chain.current_url);
        log_verbose(logger, "http", "-> GET {} (cookies={})", address, cookie_flag);

        auto sent = co_await send_until_interrupted(client, std::move(request), interrupt);
        if (!sent)
            co_return std::move(sent).error();
        if (!*sent) {
            HttpClientError e = std::move(*sent).error();
            log_verbose(logger, "http", "<- error GET {} (cookies={}): {}", address, cookie_flag,
                        e.text);
            if (is_retryable_error(e) && attempt < policy.max_retries)
                co_return RetryOutcome{next_delay(attempt, std::nullopt, policy), e.text};
            if (is_retryable_error(e))
                log_verbose(logger, kRetryLogTarget, "exhausted ({}/{}) for {}: {}", attempt,
                            policy.max_retries, redact_url_credentials(metadata_url), e.text);
            co_return from_http_error(std::move(e));
        }

        Response response = std::move(**sent);
        const std::uint16_t s = response.status();
        log_verbose(logger, "http", "<- {} GET {} (cookies={})", status_text(s), address,
                    cookie_flag);
        auto next = follow_redirect(chain, s, response.headers().get("Location"), logger);
        if (!next)
            co_return std::move(next).error();
        if (*next)
            continue;

        if (is_retryable_status(s)) {
            if (attempt < policy.max_retries) {
                std::optional<std::string_view> retry_after = response.headers().get("Retry-After");
                if (retry_after && !is_visible_ascii_or_blank(*retry_after))
                    retry_after.reset();
                co_return RetryOutcome{next_delay(attempt, retry_after, policy),
                                       http_status_reason(s)};
            }
            log_verbose(logger, kRetryLogTarget, "exhausted ({}/{}) for {} after {}", attempt,
                        policy.max_retries, redact_url_credentials(metadata_url),
                        http_status_reason(s));
            co_return classify_http_status(s, cookies_supplied, true);
        }
        if (s >= 400 && s <= 599)
            co_return classify_http_status(s, cookies_supplied, false);
        co_return std::move(response);
    }
}

// The length of the body that follows, when the answer declares it. A Content-Length on an
// answer without a body (204, 304) or on a chunked body does not measure what arrives: the
// client reads no body for the first and goes by the chunks for the second.
std::optional<std::uint64_t> declared_length(const Response& response) {
    const std::uint16_t status = response.status();
    if (status == 204 || status == 304 || response.headers().get("Transfer-Encoding"))
        return std::nullopt;
    const auto value = response.headers().get("Content-Length");
    if (!value)
        return std::nullopt;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec != std::errc() || ptr != value->data() + value->size())
        return std::nullopt;
    return n;
}

asio::awaitable<BodyOutcome> read_body_limited(Response& response, std::uint64_t max_body_bytes,
                                               const InterruptState& interrupt) {
    const auto length = declared_length(response);
    if (length && *length > max_body_bytes)
        co_return AppError::Network{
            fmt::format("Response body size ({} bytes) exceeds maximum allowed limit of {} bytes",
                        *length, max_body_bytes)};
    std::string body;
    if (length)
        body.reserve(std::min<std::uint64_t>({*length, max_body_bytes, 65536}));
    for (;;) {
        auto chunk = co_await next_chunk_until_interrupted(response, interrupt);
        if (!chunk)
            co_return std::move(chunk).error();
        if (!*chunk)
            co_return std::move(*chunk).error();
        if (!**chunk)
            break;
        const std::string_view piece = ***chunk;
        if (body.size() + piece.size() > max_body_bytes)
            co_return AppError::Network{fmt::format(
                "Response body exceeded maximum allowed limit of {} bytes", max_body_bytes)};
        body += piece;
    }
    if (auto bad = utf8_error(body))
        co_return AppError::Network{fmt::format("Response body is not valid UTF-8: {}", *bad)};
    co_return std::move(body);
}

}  // namespace

asio::awaitable<Result<std::string>> fetch_text_with_retry(
    const HttpClient& client, const CookieSource* cookies, const StatusLine& status,
    const Url& metadata_url, const RetryPolicy& policy, const InterruptState& interrupt,
    const VerboseLogger& logger, std::uint64_t max_body_bytes) {
    std::uint32_t attempt = 0;
    for (;;) {
        auto outcome =
            co_await one_attempt(client, cookies, metadata_url, attempt, policy, interrupt, logger);
        if (auto* e = std::get_if<AppError>(&outcome))
            co_return unexpected(std::move(*e));
        if (auto* retry = std::get_if<RetryOutcome>(&outcome)) {
            auto waited = co_await metadata_retry_wait(retry->delay, attempt, policy, metadata_url,
                                                       retry->reason, interrupt, logger, status);
            if (!waited)
                co_return unexpected(std::move(waited).error());
            continue;
        }
        auto body =
            co_await read_body_limited(std::get<Response>(outcome), max_body_bytes, interrupt);
        if (auto* text = std::get_if<std::string>(&body))
            co_return std::move(*text);
        if (auto* e = std::get_if<AppError>(&body))
            co_return unexpected(std::move(*e));
        HttpClientError error = std::get<HttpClientError>(std::move(body));
        if (is_retryable_error(error) && attempt < policy.max_retries) {
            auto waited = co_await metadata_retry_wait(next_delay(attempt, std::nullopt, policy),
                                                       attempt, policy, metadata_url, error.text,
                                                       interrupt, logger, status);
            if (!waited)
                co_return unexpected(std::move(waited).error());
            continue;
        }
        if (is_retryable_error(error))
            log_verbose(logger, kRetryLogTarget, "exhausted ({}/{}) for {} reading body: {}",
                        attempt, policy.max_retries, redact_url_credentials(metadata_url),
                        error.text);
        co_return unexpected(from_http_error(std::move(error)));
    }
}

asio::awaitable<Result<FetchedMetadata>> fetch_metadata(
    Url metadata_url, HttpClient client, const StatusLine& status, RetryPolicy policy,
    InterruptState interrupt, VerboseLogger logger, const CookieSource* cookies) {
    const auto& caps = status.caps();
    set_status_text(status, fmt::format("Fetching metadata: {}",
                                        paint_bold(announced_name(metadata_url), caps)));

    auto text = co_await fetch_text_with_retry(client, cookies, status, metadata_url, policy,
                                               interrupt, logger, kMaxMetadataBytes);
    if (!text) {
        AppError e = std::move(text).error();
        const auto* fs = e.get_if<AppError::FileSystem>();
        if (!interrupt.is_running() ||
            (fs && fs->text.find("interrupted by user") != std::string::npos))
            e = AppError::Interrupted{};
        clear_status_line(status);
        co_return unexpected(std::move(e));
    }
    if (!interrupt.is_running()) {
        clear_status_line(status);
        co_return unexpected(AppError::Interrupted{});
    }

    set_status_text(status, paint_bold("Parsing archive metadata...", caps));
    auto files = parse_files_xml(*text);
    if (!files) {
        clear_status_line(status);
        co_return unexpected(std::move(files).error());
    }
    log_verbose(logger, "metadata", "parsed {} file(s) from {}", files->size(),
                redact_url_credentials(metadata_url));
    co_return FetchedMetadata{std::move(*files), std::move(metadata_url)};
}

}  // namespace larkfetch
