#include "downloader/transfer.hpp"

#include <utility>

#include <fmt/format.h>

#include "downloader/body_stream.hpp"
#include "downloader/fs_safety.hpp"
#include "downloader/md5.hpp"
#include "downloader/redirected_get.hpp"
#include "downloader/retry_decision.hpp"
#include "downloader/retry_loop.hpp"
#include "downloader/staging.hpp"
#include "net/content_range.hpp"
#include "runtime/wait.hpp"
#include "url/redact.hpp"
#include "utils/ascii.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

// This and the next text are for a server that answers as if a range had been asked for although
// the staging file was empty and no Range header was sent.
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
std::optional<std::string> visible_header(const ReceivedAnswer& response, std::string_view name) {
    const auto value = response.headers().get(name);
    if (!value || !is_visible_ascii_or_blank(*value))
        return std::nullopt;
    return std::string(*value);
}

// What one attempt shares with the next.
struct TransferState {
    const RunContext& run;
    const FileJob& job;
    const Url& url;
    // The staging file, open and locked, from the first time it is opened until the caller's
    // rename; closed only when a repair deletes it.
    UniqueFd& staging;
    bool range_reset_done = false;
};

// Waits until no host cooldown is running.
asio::awaitable<Result<void>> wait_out_cooldown(const RunContext& run) {
    for (;;) {
        if (!run.interrupt.is_running())
            co_return unexpected(interrupted_error());
        const auto left = scheduler_snapshot(*run.scheduler).cooldown_remaining;
        if (!left)
            co_return Result<void>{};
        if (auto slept = co_await interruptible_sleep(*left, run.interrupt); !slept)
            co_return unexpected(from_interrupted(slept.error()));
    }
}

// The staging file's length now, measured through its descriptor once its lock is held, so
// that no other run can change it before the body is written at that offset; 0 when there is
// none. The root is judged afresh at every attempt.
Result<std::uint64_t> staged_length(TransferState& state) {
    if (state.staging.valid()) {
        if (auto root = canonical_root(state.run.root); !root)
            return unexpected(std::move(root).error());
    } else {
        auto opened = open_existing_part_file(state.run.root, state.job.staging_path);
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
    if (auto removed = remove_under_root(state.run.root, state.job.staging_path); !removed)
        return removed;
    state.staging = UniqueFd{};
    return {};
}

struct Answer {
    std::unique_ptr<ReceivedAnswer> response;  // never null
    std::optional<std::string> host;           // of the address that answered
};

// One redirect chain from the download address to an answer that is neither a redirect nor
// worth retrying; every hop is shown on the file's line.
asio::awaitable<AttemptResult<Answer>> final_answer(TransferState& state,
                                                    const std::optional<std::string>& range) {
    const RunContext& run = state.run;
    const FileId file_id = state.job.id();
    const ProgressSender* events = run.live_events();
    const RedirectedGet get{
        .sender = *run.sender,
        .cookies = run.cookie_source(),
        .interrupt = run.interrupt,
        .logger = state.job.logger,
        .range = range,
        .on_hop =
            [events, file_id](const Url& next) {
                send_event(events, ProgressEvent::FileStatus{url_host(next), std::nullopt, file_id,
                                                             std::nullopt, FilePhase::Redirect});
            },
    };
    auto answer = co_await get_following_redirects(get, state.url);
    if (!answer)
        co_return unexpected(std::move(answer).error());
    co_return Answer{std::move(answer->answer), url_host(answer->url)};
}

// A 416 for a staging file that may hold the whole file already: accepted as it is without a
// digest, verified with one, and dropped once when the digest says otherwise.
asio::awaitable<AttemptResult<AttemptEnd>> settle_complete_partial(TransferState& state,
                                                                   std::uint16_t status,
                                                                   std::uint64_t staged) {
    const RunContext& run = state.run;
    const FileJob& job = state.job;
    const VerboseLogger& logger = job.logger;
    log_verbose(logger, "download",
                "HTTP {} for '{}': verifying existing complete partial file ({} bytes)",
                status_text(status), job.staging_path, staged);
    if (!run.interrupt.is_running())
        co_return unexpected(interrupted_error());
    if (!job.planned().md5) {
        // The metadata's size is all that can tell a wrong file: one of another length is
        // not complete, whatever the server says, and the next attempt asks again.
        if (auto wrong = length_error(staged, job.expected_size))
            co_return unexpected(AttemptFailure::MidStream{std::move(*wrong)});
        log_verbose(logger, "download",
                    "accepting complete partial file '{}' ({} bytes; no MD5 in metadata)",
                    job.staging_path, staged);
        co_return TransferStats{staged, std::chrono::nanoseconds{0}, false, std::nullopt};
    }
    auto verifying = verify_file_md5(run.hash_pool, job.planned().md5, run.live_events(), job.id(),
                                     run.root, job.staging_path, run.interrupt);
    auto verdict = co_await std::move(verifying);
    if (!verdict)
        co_return unexpected(std::move(verdict).error());
    if (!run.interrupt.is_running())
        co_return unexpected(interrupted_error());
    const auto* mismatch = std::get_if<Md5Verdict::Mismatch>(&verdict->value);
    if (mismatch == nullptr) {
        log_verbose(logger, "download", "verified complete partial file '{}' ({} bytes)",
                    job.staging_path, staged);
        co_return TransferStats{staged, std::chrono::nanoseconds{0}, true, std::nullopt};
    }
    if (state.range_reset_done) {
        log_verbose(logger, "download",
                    "complete partial file '{}' failed MD5 verification after range reset",
                    job.staging_path);
        co_return unexpected(AppError::IntegrityCheck{job.planned().local_path, mismatch->actual,
                                                      mismatch->expected});
    }
    log_verbose(logger, "download",
                "complete partial file '{}' failed MD5 verification; discarding partial file "
                "and refetching without Range",
                job.staging_path);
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
    const FileJob& job = state.job;
    const VerboseLogger& logger = job.logger;
    if (state.range_reset_done) {
        log_verbose(logger, "download",
                    "HTTP {} for '{}': repeated invalid range response after reset",
                    status_text(status), job.staging_path);
        co_return unexpected(
            network_error(fmt::format(kRepeatedInvalidRange, status_text(status))));
    }
    log_verbose(logger, "download",
                "HTTP {} for '{}': discarding partial file ({} bytes) and refetching without Range",
                status_text(status), job.staging_path, staged);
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
    const RunContext& run = state.run;
    const FileJob& job = state.job;
    // An answer that declares another length than the metadata's is not this file (an error
    // page served with 200, a resume answered with only the tail): refused before a byte of it
    // reaches the staging file, so that the next answer starts from what was there. (A range
    // of unknown total without a length gives no end beyond the offset: nothing to judge.)
    if (total && *total > offset) {
        if (auto wrong = length_error(*total, job.expected_size))
            co_return unexpected(AttemptFailure::MidStream{std::move(*wrong)});
    }
    if (!state.staging.valid()) {
        auto opened = open_part_file(run.root, job.staging_path);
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
    if (job.planned().md5 && offset == 0) {
        digest = std::make_shared<StreamingMd5>();
        hash.emplace(digest, run.hash_pool);
    }
    const AcceptedBody target{.fd = fd,
                              .resume_offset = offset,
                              .total = total,
                              .host = answer.host,
                              .hash = hash ? &*hash : nullptr};
    auto streamed = co_await stream_body(*answer.response, target, run, job);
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
    if (error.is<AppError::Network>() && run.interrupt.is_running())
        co_return unexpected(AttemptFailure::MidStream{std::move(error)});
    co_return unexpected(std::move(error));
}

// One attempt: running check, cooldown, what is on disk, the request, and what its answer
// means for the staging file.
asio::awaitable<AttemptResult<AttemptEnd>> attempt_once(TransferState& state) {
    const RunContext& run = state.run;
    if (!run.interrupt.is_running())
        co_return unexpected(interrupted_error());
    if (auto waited = co_await wait_out_cooldown(run); !waited)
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
    const std::uint16_t status = answer->response->status();

    const std::optional<std::string> content_range =
        visible_header(*answer->response, "Content-Range");
    auto outcome =
        classify_response(status, content_range, answer->response->declared_length(), resume_offset,
                          state.job.planned().md5.has_value(), run.cookies != nullptr);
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
    // A 200 is the whole file even when a range was asked for, so the staged length plays no part.
    if (status == 200) {
        // An announced length of 0 is passed on as an unknown total, just as a total of 0 is for a
        // 206.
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
        // The body must start exactly where the staging file ends. With 500 bytes staged, "bytes
        // 400-999/1000" would put byte 400 at position 500 and shift everything after it.
        if (satisfied == nullptr || satisfied->start != staged)
            return O{O::InvalidRange{}};
        // A total of "*": what is on disk plus what this body brings.
        std::uint64_t total = satisfied->total.value_or(
            content_length ? saturating_add(staged, *content_length) : staged);
        // With 500 bytes staged and a body of 500 announced, a total of "*" becomes 1000. The
        // staged length is above 0 here, so only a Content-Range total of 0 can lead to an unknown
        // total.
        return O{O::Append{total == 0 ? std::nullopt : std::optional(total)}};
    }
    if (status == 416) {
        if (staged == 0)
            return unexpected(
                network_error(fmt::format(kUnrangedUnsatisfiable, status_text(status))));
        // A 416 without a readable Content-Range does not say how long the file is. Only a digest
        // can then tell a complete file from a wrong one; without it the file is dropped.
        if (!range)
            return md5_known ? O{O::CompletePartial{}} : O{O::InvalidRange{}};
        const auto* unsatisfied = std::get_if<ContentRange::Unsatisfied>(&range->value);
        if (unsatisfied != nullptr && unsatisfied->total == staged)
            return O{O::CompletePartial{}};
        return O{O::InvalidRange{}};
    }
    return unexpected(classify_http_status(status, cookies_supplied, false));
}

asio::awaitable<Result<TransferStats>> transfer_file(const RunContext& run, const FileJob& job,
                                                     UniqueFd& staging) {
    const std::string& address = job.planned().url;
    auto url = Url::parse(address);
    if (!url)
        co_return unexpected(network_error(fmt::format(
            "Invalid download URL '{}': {}", redact_url_text(address), url.error().text)));
    TransferState state{run, job, *url, staging, false};
    TransferRetryObserver observer(run.scheduler, run.live_events(), job.id(), job.logger);
    RetryContext retry{run.config.retry,
                       redact_url_credentials(*url),
                       run.cookies != nullptr,
                       run.interrupt,
                       job.logger,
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
