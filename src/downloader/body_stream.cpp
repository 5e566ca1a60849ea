#include "downloader/body_stream.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/wait.hpp"
#include "utils/format.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Progress is reported at most this often per transfer, so a fast link does not flood the
// display's channel; the display derives speeds from the byte counts anyway.
constexpr std::chrono::milliseconds kProgressInterval{30};

constexpr std::string_view kChunkTimeout = "Timed out after {} waiting for data chunk";
constexpr std::string_view kInterruptedMidTransfer = "Download interrupted during file transfer";
constexpr std::string_view kShortBody = "Body ended after {} of {} bytes";
constexpr std::string_view kLongBody = "Body ran past {} bytes";

// The next chunk, or nullopt when none came within `timeout`. A ready chunk wins over a
// deadline that passes at the same moment; the losing branch is cancelled.
asio::awaitable<std::optional<ChunkResult>> chunk_within(BodySource& body,
                                                         std::chrono::nanoseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
    auto raced =
        co_await (body.next_chunk() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1)
        co_return std::nullopt;
    co_return std::move(std::get<0>(raced));
}

// The next chunk or the end of the body: taken at once when it is there already (the usual
// case on a fast link, and the whole body of a small file), else waited for under the time
// limit and the interrupt. A silent gap, the client's error and an interruption are the
// attempt's errors.
using NextPiece = Result<std::optional<BodyChunk>>;
asio::awaitable<NextPiece> next_piece(BodySource& body, const RunContext& run) {
    std::optional<ChunkResult> pulled;
    if (run.interrupt.is_running())
        pulled = body.ready_chunk();
    if (!pulled) {
        auto waiting =
            until_interrupted(chunk_within(body, run.config.chunk_timeout), run.interrupt);
        auto waited = co_await std::move(waiting);
        if (!waited)
            co_return unexpected(from_interrupted(waited.error()));
        if (!*waited)
            co_return unexpected(AppError::Network{
                fmt::format(kChunkTimeout, format_duration(run.config.chunk_timeout))});
        pulled = std::move(**waited);
    }
    if (!*pulled)
        co_return unexpected(from_http_error(std::move(*pulled).error()));
    co_return std::move(**pulled);
}

// The run's bandwidth limit, when one is set: it caps the sum of all transfers.
asio::awaitable<Result<void>> pace(const RunContext& run, std::uint64_t n) {
    if (!run.limiter)
        co_return Result<void>{};
    co_return co_await pause_for_chunk(*run.limiter, n, run.interrupt);
}

}  // namespace

std::optional<AppError> length_error(std::uint64_t length, std::optional<std::uint64_t> expected) {
    if (!expected || length == *expected)
        return std::nullopt;
    if (length < *expected)
        return AppError::Network{fmt::format(kShortBody, length, *expected)};
    return AppError::Network{fmt::format(kLongBody, *expected)};
}

asio::awaitable<Result<TransferStats>> stream_body(BodySource& body, const AcceptedBody& target,
                                                   const RunContext& run, const FileJob& job) {
    const ProgressSender* events = run.live_events();
    const InterruptState& interrupt = run.interrupt;
    const FileId file_id = job.id();
    // Where the file must end: the metadata's size when that is the check, else what the
    // answer promised (a body that stops short of it must not become a file).
    const std::optional<std::uint64_t> end = job.expected_size ? job.expected_size : target.total;
    const std::optional<std::uint64_t> total = end == 0 ? std::nullopt : end;
    send_event(events, ProgressEvent::FileStatus{
                           target.host, std::nullopt, file_id, std::nullopt,
                           target.resume_offset > 0 ? FilePhase::Resume : FilePhase::Transfer});
    send_event(events, ProgressEvent::TransferStarted{total, file_id, target.resume_offset});

    const Clock::time_point started = Clock::now();
    Clock::time_point last_progress = started;
    std::uint64_t position = target.resume_offset;
    std::uint64_t delta = 0;

    // Every way out reports the bytes not yet reported, so the display's count matches the disk.
    auto finish = [&](Result<TransferStats> outcome) {
        if (delta > 0)
            send_event(events, ProgressEvent::Progress{total, file_id, position, delta});
        return outcome;
    };

    for (;;) {
        auto pulling = next_piece(body, run);
        auto pulled = co_await std::move(pulling);
        if (!pulled)
            co_return finish(unexpected(std::move(pulled).error()));
        if (!*pulled)
            break;  // the body is complete
        BodyChunk chunk = std::move(**pulled);
        // A chunk taken after the interrupt but before its wake-up was seen is not written.
        if (!interrupt.is_running())
            co_return finish(unexpected(from_io_error(
                IoError::made(IoError::Kind::Interrupted, std::string(kInterruptedMidTransfer)))));
        const std::uint64_t n = chunk.size();
        if (end && saturating_add(position, n) > *end) {
            // The bytes up to the end are kept; what runs past it is not written.
            const std::uint64_t room = *end > position ? *end - position : 0;
            const std::string_view kept = chunk.view().substr(0, static_cast<std::size_t>(room));
            if (auto written = write_fully_at(target.fd, kept, position); !written)
                co_return finish(unexpected(from_io_error(written.error())));
            position = saturating_add(position, kept.size());
            delta = saturating_add(delta, kept.size());
            co_return finish(unexpected(AppError::Network{fmt::format(kLongBody, *end)}));
        }
        if (auto written = write_fully_at(target.fd, chunk.view(), position); !written)
            co_return finish(unexpected(from_io_error(written.error())));
        position = saturating_add(position, n);
        delta = saturating_add(delta, n);
        const Clock::time_point now = Clock::now();
        if (now - last_progress >= kProgressInterval) {
            send_event(events, ProgressEvent::Progress{total, file_id, position, delta});
            delta = 0;
            last_progress = now;
        }
        if (target.hash != nullptr) {
            auto fed = target.hash->feed(std::move(chunk));
            co_await std::move(fed);
        }
        if (auto paused = co_await pace(run, n); !paused)
            co_return finish(unexpected(std::move(paused).error()));
    }

    // A body that ends cleanly short of what the server promised is a broken transfer, not a
    // file: the next attempt resumes from what arrived. Without this, a file that has no digest
    // to catch it would take its final name truncated.
    if (auto wrong = length_error(position, end))
        co_return finish(unexpected(std::move(*wrong)));
    co_return finish(TransferStats{
        position, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started),
        false, std::nullopt});
}

}  // namespace larkfetch
