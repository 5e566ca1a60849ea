/*
 * Runs the caller's side of a GET request: it checks and formats the header fields, hands a
 * Transfer to the network thread, waits for the header block and lets the caller pull the body.
 * `send_on` fills the Transfer before `Engine::add`, because the network thread works on it from
 * then on. After that the two sides meet under the Transfer's mutex: the reader looks for news,
 * marks itself as waiting in the same locked section, and sleeps on the doorbell. The Exchange
 * that owns the doorbell passes from `send_on` into the Response, and destroying it abandons an
 * unfinished request.
 */
#include "net/http_client.hpp"

#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/curl_engine.hpp"
#include "runtime/wake_all.hpp"
#include "utils/ascii.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

HttpClientError cancelled_error() {
    return {HttpClientError::Kind::Other, std::nullopt, "the request was cancelled"};
}

}  // namespace

// --- Requests -------------------------------------------------------------------------------

HttpRequest HttpRequest::get(std::string url) {
    return HttpRequest{std::move(url), {}};
}

// Appends without replacing, so a name given twice is sent twice. Nothing is checked until
// `send_on`.
HttpRequest& HttpRequest::header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

namespace detail {

// The reader's side of one request: its doorbell, and the abandonment when it goes away.
class Exchange {
  public:
    // Stores the doorbell's address without taking the mutex, so it must run before the transfer
    // is given to the engine.
    Exchange(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer,
             const asio::any_io_executor& executor)
        : engine_(std::move(engine)), transfer_(std::move(transfer)), doorbell_(executor, 1) {
        transfer_->doorbell = &doorbell_;
    }
    // The transfer points at `doorbell_`, so an Exchange must stay at one address; moving a
    // Response moves only the pointer to it.
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    ~Exchange() {
        bool finished;
        {
            // With the pointer cleared under the mutex, the network thread can no longer ring a
            // channel that is being destroyed.
            std::lock_guard lock(transfer_->mutex);
            transfer_->doorbell = nullptr;
            finished = transfer_->done;
        }
        if (!finished)
            engine_->abandon(transfer_);
    }

    Engine& engine() { return *engine_; }
    Transfer& transfer() { return *transfer_; }

    Doorbell& doorbell() { return doorbell_; }

    // Waits for the next ring; false when the wait was cancelled.
    asio::awaitable<bool> wait() {
        auto [ec] = co_await doorbell_.async_receive(asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    }

    // Reader side: the next chunk, the end or the error, if one is there already.
    std::optional<ChunkResult> take_chunk() {
        std::unique_lock lock(transfer_->mutex);
        auto& t = *transfer_;
        if (!t.chunks.empty()) {
            std::string out = std::move(t.chunks.front());
            t.chunks.pop_front();
            // Counted by capacity, which the move out of the queue keeps. Four full batch buffers
            // of 278,528 bytes plus 64 each hold 1,114,368, above the pause limit; pulls leave
            // 835,776, then 557,184, then 278,592, and only the third is at or below 524,288 and
            // resumes the transfer.
            t.buffered -= held_memory(out);
            const bool resume = t.paused && t.buffered <= kResumeBelow;
            if (resume)
                t.paused = false;
            // Unlocked first so that the engine is not called with the transfer's mutex held.
            // `paused` is already false, so the next pull does not ask for the same resume again.
            lock.unlock();
            if (resume)
                engine_->resume(transfer_);
            return ChunkResult(std::optional<BodyChunk>(BodyChunk(std::move(out), t.pool)));
        }
        // Looked at only once the queue is empty, so bytes that came before a failure are
        // delivered before its error.
        if (t.done) {
            if (t.error)
                return ChunkResult(unexpected(*t.error));
            return ChunkResult(std::optional<BodyChunk>());
        }
        // Set in the same locked section that found nothing, so no chunk can slip in unnoticed; a
        // ring that comes before the wait begins stays in the channel.
        t.reader_waiting = true;
        return std::nullopt;
    }

    std::uint16_t status = 0;
    HttpHeaders headers;

  private:
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Transfer> transfer_;
    Doorbell doorbell_;
};

}  // namespace detail

// --- Body chunks ----------------------------------------------------------------------------

BodyChunk& BodyChunk::operator=(BodyChunk&& other) noexcept {
    if (this != &other) {
        // The old buffer must go back before it is overwritten. Without the self-assignment test,
        // this would give away the very bytes being kept.
        give_back();
        bytes_ = std::move(other.bytes_);
        pool_ = std::move(other.pool_);
    }
    return *this;
}

BodyChunk::~BodyChunk() {
    give_back();
}

void BodyChunk::give_back() {
    // The pool is null for a caller's own bytes and after a move, so a buffer is given back once
    // at most.
    if (pool_)
        pool_->give(bytes_);
}

// --- Response -------------------------------------------------------------------------------

Response::Response(std::unique_ptr<detail::Exchange> exchange) : exchange_(std::move(exchange)) {}
// Defaulted here because the header only declares Exchange, and the unique_ptr needs the full type
// to destroy it. A moved-from Response holds no exchange and can only be assigned to or destroyed.
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const {
    return exchange_->status;
}
const HttpHeaders& Response::headers() const {
    return exchange_->headers;
}

std::optional<std::uint64_t> Response::declared_length() const {
    return detail::declared_body_length(status(), headers());
}

std::optional<ChunkResult> Response::ready_chunk() {
    return exchange_->take_chunk();
}

asio::awaitable<ChunkResult> Response::next_chunk() {
    // A ring is only a hint and may be left over from news already taken, so the state is looked
    // at again after each one.
    for (;;) {
        if (auto ready = exchange_->take_chunk())
            co_return std::move(*ready);
        if (!co_await exchange_->wait())
            co_return unexpected(cancelled_error());
    }
}

// --- Client ---------------------------------------------------------------------------------

namespace {

// A header field libcurl would send differently from what was asked: CR, LF or NUL would end
// the field early and start another; a name must be a non-empty token.
bool is_sendable_header(const HttpHeader& h) {
    if (h.name.empty())
        return false;
    for (char c : h.name)
        if (c <= ' ' || c == ':' || c == 0x7f)
            return false;
    for (char c : h.value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

}  // namespace

asio::awaitable<Interruptible<SendResult>> HttpClient::send_on(
    std::shared_ptr<detail::Engine> engine, HttpRequest request,
    std::optional<InterruptState> interrupt) {
    if (interrupt && !interrupt->is_running())
        co_return unexpected(Interrupted{});
    auto t = std::make_shared<detail::Transfer>();
    bool caller_accept = false;
    for (const auto& h : request.headers) {
        if (!is_sendable_header(h))
            co_return SendResult(
                unexpected(HttpClientError{HttpClientError::Kind::Builder, std::nullopt,
                                           fmt::format("invalid header field '{}'", h.name)}));
        caller_accept = caller_accept || ascii_iequals(h.name, "Accept");
        // "Name:" with nothing after it would make libcurl drop the field; "Name;" sends it
        // empty.
        const std::string line =
            h.value.empty() ? h.name + ";" : fmt::format("{}: {}", h.name, h.value);
        t->header_list = curl_slist_append(t->header_list, line.c_str());
    }
    if (!caller_accept)
        t->header_list = curl_slist_append(t->header_list, "Accept: */*");
    // Asked for before the next line moves the address away.
    t->proxy = engine->proxy_for(request.url);
    t->url = std::move(request.url);

    auto exchange =
        std::make_unique<detail::Exchange>(engine, t, co_await asio::this_coro::executor);
    // The interrupt rings the same doorbell as the network thread, so one wait serves both.
    // Registered before the flag is read (and dropped before the exchange).
    std::optional<WakeAll::Registration> interrupted;
    if (interrupt) {
        interrupted.emplace(interrupt->register_waiter(exchange->doorbell()));
        // Read again after registering: an interrupt that came between the first check and the
        // registration is seen here, and a later one rings the doorbell.
        if (!interrupt->is_running())
            co_return unexpected(Interrupted{});
    }
    engine->add(t);
    for (;;) {
        // Tested before the header block, so the interrupt wins a tie; returning drops the
        // exchange, which abandons the request.
        if (interrupted && interrupted->fired())
            co_return unexpected(Interrupted{});
        {
            std::lock_guard lock(t->mutex);
            // Tested before `done`: a short answer may already be complete, or have failed in its
            // body, and still yields a Response whose pulls report the rest.
            if (t->head_ready) {
                exchange->status = t->status;
                exchange->headers = std::move(t->headers);
                break;
            }
            // Relies on a transfer that ended without a header block having its error set.
            if (t->done)
                co_return SendResult(unexpected(*t->error));
            t->reader_waiting = true;
        }
        if (!co_await exchange->wait())
            co_return SendResult(unexpected(cancelled_error()));
    }
    co_return SendResult(Response(std::move(exchange)));
}

asio::awaitable<SendResult> HttpClient::send(HttpRequest request) const {
    // The frame keeps its own share of the engine: the caller's handle may go away meanwhile.
    auto sending = send_on(engine_, std::move(request), std::nullopt);
    // The outer result can be dereferenced unchecked: `send_on` returns Interrupted only when it
    // was given an interrupt.
    co_return std::move(*co_await std::move(sending));
}

asio::awaitable<Interruptible<SendResult>> HttpClient::send(HttpRequest request,
                                                            InterruptState interrupt) const {
    return send_on(engine_, std::move(request), std::move(interrupt));
}

Expected<HttpClient, HttpClientError> build_http_client(ProxyChooser choose_proxy,
                                                        std::string trusted_roots) {
    auto engine = detail::start_engine(std::move(choose_proxy), std::move(trusted_roots));
    if (!engine)
        return unexpected(std::move(engine).error());
    return HttpClient(std::move(*engine));
}

}  // namespace larkfetch
