#include "downloader/transfer.hpp"

#include <utility>

#include <fmt/format.h>

#include "downloader/body_stream.hpp"
#include "downloader/fs_safety.hpp"
#include "downloader/md5.hpp"
#include "downloader/redirect.hpp"
#include "downloader/retry_decision.hpp"
#include "downloader/retry_loop.hpp"
#include "downloader/staging.hpp"
#include "net/content_range.hpp"
#include "net/interruptible.hpp"
#include "runtime/wait.hpp"
#include "url/redact.hpp"
#include "utils/ascii.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kUnrangedPartial =
    "HTTP error {}: unexpected partial content for unranged request";
constexpr std::string_view kUnrangedUnsatisfiable =
    "HTTP error {}: unexpected range not satisfiable for unranged request";
constexpr std::string_view kRepeatedInvalidRange =
    "HTTP error {}: repeated invalid range response after reset";

// The staging file was dropped and the file is asked for again; no retry is used up.
struct Repaired {};
using AttemptEnd = std::variant<TransferStats, Repaired>;

AppError network_error(std::string text) {
    return AppError::Network{std::move(text)};
}

// A header's value when it is visible ASCII, as the answer's fields are judged.
std::optional<std::string> visible_header(const Response& response, std::string_view name) {
    const auto value = response.headers().get(name);
    if (!value || !is_visible_ascii_or_blank(*value))
        return std::nullopt;
    return std::string(*value);
}

// What one attempt shares with the next.
struct TransferState {
    const HttpClient& client;
    const TransferRequest& request;
    const TransferContext& context;
    const Url& url;
    // The staging file, open and locked, from the first time it is opened until the caller's
    // rename; closed only when a repair deletes it.
    UniqueFd& staging;
    bool range_reset_done = false;
};

// Waits until no host cooldown is running; without a scheduler there is nothing to wait for.
asio::awaitable<Result<void>> wait_out_cooldown(const TransferContext& context) {
    if (!context.handles.scheduler)
        co_return Result<void>{};
    for (;;) {
        if (!context.interrupt.is_running())
            co_return unexpected(interrupted_error());
        const auto left = scheduler_snapshot(*context.handles.scheduler).cooldown_remaining;
        if (!left)
            co_return Result<void>{};
        if (auto slept = co_await interruptible_sleep(*left, context.interrupt); !slept)
            co_return unexpected(from_interrupted(slept.error()));
    }
}

// The staging file's length now, measured through its descriptor once its lock is held, so
// that no other run can change it before the body is written at that offset; 0 when there is
// none. The root is judged afresh at every attempt.
Result<std::uint64_t> staged_length(TransferState& state) {
    const TransferRequest& request = state.request;
    if (state.staging.valid()) {
        if (auto root = canonical_root(request.root); !root)
            return unexpected(std::move(root).error());
    } else {
        auto opened = open_existing_part_file(request.root, request.staging_path);
        if (!opened)
            return unexpected(std::move(opened).error());
        if (!*opened)
            return 0;
        state.staging = std::move(**opened);
    }
    auto info = stat_fd(state.staging.get());
    if (!info)
        return unexpected(from_io_error(info.error()));
    return info->size;
}

// The staging file is deleted under its lock; the next attempt starts without one.
Result<void> drop_staging_file(TransferState& state) {
    if (auto removed = remove_under_root(state.request.root, state.request.staging_path); !removed)
        return removed;
    state.staging = UniqueFd{};
    return {};
}

struct Answer {
    Response response;
    std::optional<std::string> host;  // of the address that answered
};

// One redirect chain from the download address to an answer that is not a redirect. Cookies
// are decided afresh for every address and the Range header goes with every hop.
asio::awaitable<AttemptResult<Answer>> final_answer(TransferState& state,
                                                    const std::optional<std::string>& range) {
    const TransferContext& context = state.context;
    const VerboseLogger& logger = context.logger;
    RedirectChain chain(state.url);
    for (;;) {
        auto cookie = attach_cookies(context.cookies, chain.current_url);
        if (!cookie)
            co_return unexpected(std::move(cookie).error());
        HttpRequest http = HttpRequest::get(chain.current_url.href());
        if (*cookie)
            http.header("Cookie", **cookie);
        if (range)
            http.header("Range", *range);
        const char* cookie_flag = *cookie ? "yes" : "no";
        const std::string address = redact_url_credentials(chain.current_url);
        if (range)
            log_verbose(logger, "http", "-> GET {} (cookies={}, range={})", address, cookie_flag,
                        *range);
        else
            log_verbose(logger, "http", "-> GET {} (cookies={})", address, cookie_flag);

        auto sent =
            co_await send_until_interrupted(state.client, std::move(http), context.interrupt);
        if (!sent)
            co_return unexpected(from_interrupted(sent.error()));
        if (!*sent) {
            HttpClientError error = std::move(*sent).error();
            log_verbose(logger, "http", "<- error GET {} (cookies={}): {}", address, cookie_flag,
                        error.text);
            co_return unexpected(AttemptFailure::Transport{std::move(error)});
        }
        Response response = std::move(**sent);
        const std::uint16_t status = response.status();
        log_verbose(logger, "http", "<- {} GET {} (cookies={})", status_text(status), address,
                    cookie_flag);
        auto next = follow_redirect(chain, status, response.headers().get("Location"), logger);
        if (!next)
            co_return unexpected(std::move(next).error());
        if (!*next)
            co_return Answer{std::move(response), url_host(chain.current_url)};
        send_event(
            context.handles.events,
            ProgressEvent::FileStatus{url_host(chain.current_url), std::nullopt,
                                      state.request.file_id, std::nullopt, FilePhase::Redirect});
    }
}

// A 416 for a staging file that may hold the whole file already: accepted as it is without a
// digest, verified with one, and dropped once when the digest says otherwise.
asio::awaitable<AttemptResult<AttemptEnd>> settle_complete_partial(TransferState& state,
                                                                   std::uint16_t status,
                                                                   std::uint64_t staged) {
    const TransferRequest& request = state.request;
    const TransferContext& context = state.context;
    const VerboseLogger& logger = context.logger;
    log_verbose(logger, "download",
                "HTTP {} for '{}': verifying existing complete partial file ({} bytes)",
                status_text(status), request.staging_path, staged);
    if (!context.interrupt.is_running())
        co_return unexpected(interrupted_error());
    if (!request.expected_md5) {
        // The metadata's size is all that can tell a wrong file: one of another length is
        // not complete, whatever the server says, and the next attempt asks again.
        if (auto wrong = length_error(staged, request.expected_size))
            co_return unexpected(AttemptFailure::MidStream{std::move(*wrong)});
        log_verbose(logger, "download",
                    "accepting complete partial file '{}' ({} bytes; no MD5 in metadata)",
                    request.staging_path, staged);
        co_return TransferStats{staged, std::chrono::nanoseconds{0}, false, std::nullopt};
    }
    auto verdict = co_await verify_file_md5(context.hash_pool, request.expected_md5,
                                            context.handles.events, request.file_id, request.root,
                                            request.staging_path, context.interrupt);
    if (!verdict)
        co_return unexpected(std::move(verdict).error());
    if (!context.interrupt.is_running())
        co_return unexpected(interrupted_error());
    const auto* mismatch = std::get_if<Md5Verdict::Mismatch>(&verdict->value);
    if (mismatch == nullptr) {
        log_verbose(logger, "download", "verified complete partial file '{}' ({} bytes)",
                    request.staging_path, staged);
        co_return TransferStats{staged, std::chrono::nanoseconds{0}, true, std::nullopt};
    }
    if (state.range_reset_done) {
        log_verbose(logger, "download",
                    "complete partial file '{}' failed MD5 verification after range reset",
                    request.staging_path);
        co_return unexpected(
            AppError::IntegrityCheck{request.local_path, mismatch->actual, mismatch->expected});
    }
    log_verbose(logger, "download",
                "complete partial file '{}' failed MD5 verification; discarding partial file "
                "and refetching without Range",
                request.staging_path);
    state.range_reset_done = true;
    if (auto removed = drop_staging_file(state); !removed)
        co_return unexpected(std::move(removed).error());
    co_return Repaired{};
}

// An answer that contradicts the staging file: the staging file is dropped once and the file
// asked for from the start; a second contradiction fails the file.
asio::awaitable<AttemptResult<AttemptEnd>> repair_invalid_range(TransferState& state,
                                                                std::uint16_t status,
                                                                std::uint64_t staged) {
    const TransferRequest& request = state.request;
    const VerboseLogger& logger = state.context.logger;
    if (state.range_reset_done) {
        log_verbose(logger, "download",
                    "HTTP {} for '{}': repeated invalid range response after reset",
                    status_text(status), request.staging_path);
        co_return unexpected(
            network_error(fmt::format(kRepeatedInvalidRange, status_text(status))));
    }
    log_verbose(logger, "download",
                "HTTP {} for '{}': discarding partial file ({} bytes) and refetching without Range",
                status_text(status), request.staging_path, staged);
    state.range_reset_done = true;
    if (auto removed = drop_staging_file(state); !removed)
        co_return unexpected(std::move(removed).error());
    co_return Repaired{};
}

// The digest of what was written, when it covers the staging file exactly as it stands now.
std::optional<ReceivedMd5> received_digest(StreamingMd5& digest, int fd, std::uint64_t bytes) {
    auto info = stat_fd(fd);
    if (!info || info->size != bytes)
        return std::nullopt;
    auto taken = digest.take(bytes);
    if (!taken)
        return std::nullopt;
    return ReceivedMd5{std::move(*taken), bytes};
}

// Writes the accepted body into the staging file, afresh or after its last byte. A broken body
// may be retried while the run goes on; the next attempt resumes from what it left on disk.
asio::awaitable<AttemptResult<AttemptEnd>> write_body(TransferState& state, Answer& answer,
                                                      std::uint64_t offset,
                                                      std::optional<std::uint64_t> total) {
    const TransferRequest& request = state.request;
    // An answer that declares another length than the metadata's is not this file (an error
    // page served with 200, a resume answered with only the tail): refused before a byte of it
    // reaches the staging file, so that the next answer starts from what was there. (A range
    // of unknown total without a length gives no end beyond the offset: nothing to judge.)
    if (total && *total > offset) {
        if (auto wrong = length_error(*total, request.expected_size))
            co_return unexpected(AttemptFailure::MidStream{std::move(*wrong)});
    }
    if (!state.staging.valid()) {
        auto opened = open_part_file(request.root, request.staging_path);
        if (!opened)
            co_return unexpected(std::move(opened).error());
        state.staging = std::move(*opened);
    }
    const int fd = state.staging.get();
    if (offset == 0) {
        // A file that is empty already is not truncated: ext4 takes a truncation to 0 for a
        // file rewritten in place and starts writing it back when it is closed, which for a
        // small file cost more than the rest of its download.
        auto info = stat_fd(fd);
        if (!info)
            co_return unexpected(from_io_error(info.error()));
        if (info->size > 0) {
            if (auto r = truncate_fd(fd, 0); !r)
                co_return unexpected(from_io_error(r.error()));
        }
    }
    // Only a body written whole from byte 0 by this attempt can vouch for the file; a resumed
    // one is read back from disk.
    std::shared_ptr<StreamingMd5> digest;
    std::optional<HashPipe> hash;
    if (request.expected_md5 && offset == 0) {
        digest = std::make_shared<StreamingMd5>();
        hash.emplace(digest, state.context.hash_pool);
    }
    const StreamTarget target{fd,
                              offset,
                              total,
                              request.expected_size,
                              answer.host,
                              request.file_id,
                              hash ? &*hash : nullptr};
    auto streamed = co_await stream_body(answer.response, target, state.context);
    if (hash) {
        auto drained = hash->drain();
        co_await std::move(drained);
    }
    if (streamed) {
        if (digest)
            streamed->received_md5 = received_digest(*digest, fd, streamed->bytes);
        co_return std::move(*streamed);
    }
    AppError error = std::move(streamed).error();
    if (error.is<AppError::Network>() && state.context.interrupt.is_running())
        co_return unexpected(AttemptFailure::MidStream{std::move(error)});
    co_return unexpected(std::move(error));
}

// One attempt: running check, cooldown, what is on disk, the request, and what its answer
// means for the staging file.
asio::awaitable<AttemptResult<AttemptEnd>> attempt_once(TransferState& state) {
    const TransferContext& context = state.context;
    if (!context.interrupt.is_running())
        co_return unexpected(interrupted_error());
    if (auto waited = co_await wait_out_cooldown(context); !waited)
        co_return unexpected(std::move(waited).error());
    auto staged = staged_length(state);
    if (!staged)
        co_return unexpected(std::move(staged).error());
    const std::uint64_t resume_offset = *staged;
    std::optional<std::string> range;
    if (resume_offset > 0)
        range = fmt::format("bytes={}-", resume_offset);

    auto answer = co_await final_answer(state, range);
    if (!answer)
        co_return unexpected(std::move(answer).error());
    const std::uint16_t status = answer->response.status();
    if (is_retryable_status(status))
        co_return unexpected(
            AttemptFailure::Status{status, visible_header(answer->response, "Retry-After")});

    const std::optional<std::string> content_range =
        visible_header(answer->response, "Content-Range");
    auto outcome =
        classify_response(status, content_range, answer->response.declared_length(), resume_offset,
                          state.request.expected_md5.has_value(), context.cookies != nullptr);
    if (!outcome)
        co_return unexpected(std::move(outcome).error());
    if (const auto* full = std::get_if<ResponseOutcome::Full>(&outcome->value))
        co_return co_await write_body(state, *answer, 0, full->total);
    if (const auto* append = std::get_if<ResponseOutcome::Append>(&outcome->value))
        co_return co_await write_body(state, *answer, resume_offset, append->total);
    // Neither road reads the body: the answer is dropped before the staging file is judged.
    { Answer dropped = std::move(*answer); }
    if (std::holds_alternative<ResponseOutcome::CompletePartial>(outcome->value))
        co_return co_await settle_complete_partial(state, status, resume_offset);
    co_return co_await repair_invalid_range(state, status, resume_offset);
}

}  // namespace

Result<ResponseOutcome> classify_response(std::uint16_t status,
                                          std::optional<std::string_view> content_range,
                                          std::optional<std::uint64_t> content_length,
                                          std::uint64_t staged, bool md5_known,
                                          bool cookies_supplied) {
    using O = ResponseOutcome;
    if (status == 200) {
        if (content_length == 0)
            content_length.reset();
        return O{O::Full{content_length}};
    }
    const auto range = parse_content_range(content_range);
    if (status == 206) {
        if (staged == 0)
            return unexpected(network_error(fmt::format(kUnrangedPartial, status_text(status))));
        const auto* satisfied =
            range ? std::get_if<ContentRange::Satisfied>(&range->value) : nullptr;
        if (satisfied == nullptr || satisfied->start != staged)
            return O{O::InvalidRange{}};
        // A total of "*": what is on disk plus what this body brings.
        std::uint64_t total = satisfied->total.value_or(
            content_length ? saturating_add(staged, *content_length) : staged);
        return O{O::Append{total == 0 ? std::nullopt : std::optional(total)}};
    }
    if (status == 416) {
        if (staged == 0)
            return unexpected(
                network_error(fmt::format(kUnrangedUnsatisfiable, status_text(status))));
        if (!range)
            return md5_known ? O{O::CompletePartial{}} : O{O::InvalidRange{}};
        const auto* unsatisfied = std::get_if<ContentRange::Unsatisfied>(&range->value);
        if (unsatisfied != nullptr && unsatisfied->total == staged)
            return O{O::CompletePartial{}};
        return O{O::InvalidRange{}};
    }
    return unexpected(classify_http_status(status, cookies_supplied, false));
}

asio::awaitable<Result<TransferStats>> transfer_file(const HttpClient& client,
                                                     const TransferRequest& request,
                                                     const TransferContext& context,
                                                     UniqueFd& staging) {
    auto url = Url::parse(request.url);
    if (!url)
        co_return unexpected(network_error(fmt::format(
            "Invalid download URL '{}': {}", redact_url_text(request.url), url.error().text)));
    TransferState state{client, request, context, *url, staging, false};
    TransferRetryObserver observer(context.handles.scheduler, context.handles.events,
                                   request.file_id, context.logger);
    RetryContext retry{context.config.retry,
                       redact_url_credentials(*url),
                       context.cookies != nullptr,
                       context.interrupt,
                       context.logger,
                       &observer};
    co_return co_await run_with_retries<TransferStats>(
        [&]() -> asio::awaitable<AttemptResult<TransferStats>> {
            // A repair starts the next attempt at once; only failures count against retries.
            for (;;) {
                auto end = co_await attempt_once(state);
                if (!end)
                    co_return unexpected(std::move(end).error());
                if (auto* stats = std::get_if<TransferStats>(&*end))
                    co_return std::move(*stats);
            }
        },
        std::move(retry));
}

}  // namespace larkfetch
