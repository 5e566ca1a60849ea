#include "net/http_client.hpp"

#include <pthread.h>

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/ca_bundle.hpp"
#include "net/content_range.hpp"
#include "platform/env.hpp"
#include "platform/read_file.hpp"
#include "runtime/wake_all.hpp"
#include "url/redact.hpp"
#include "utils/ascii.hpp"
#include "utils/config.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

// libcurl hands body bytes over in pieces of at most 16 KiB. Waking the reader for each piece
// costs far more than the copy, so pieces are gathered into batches of this size first (a
// partial batch is handed over whenever libcurl has nothing more to give for the moment).
constexpr std::size_t kBatchBytes = 256 * 1024;
// A batch buffer holds a full batch plus the largest piece libcurl hands over, so that the
// piece that completes a batch never makes it grow.
constexpr std::size_t kBatchCapacity = kBatchBytes + CURL_MAX_WRITE_SIZE;
// A partial batch smaller than this is handed over as a copy of its own size, and its buffer
// goes on filling: a body that trickles in would otherwise queue a whole batch buffer per
// trickle. Bytes up to this size are gathered in a buffer of their own size to begin with: a
// small body never takes a batch buffer.
constexpr std::size_t kCopyBelow = kBatchBytes / 8;
// Reusable batch buffers a request keeps at most: the queue below the pause limit, the batch
// being filled and the chunk its reader holds.
constexpr std::size_t kMaxSpareBuffers = 6;
// Memory handed over but not yet pulled, above which the transfer is paused, and below which a
// paused transfer is resumed. This bounds the memory of a request whose reader is slow (a rate
// limit, a busy disk) and makes the reader's pace the transfer's pace. It counts the memory the
// queued chunks hold (plus a little bookkeeping each), not only their bytes, so that many small
// chunks cannot pile up under it.
constexpr std::size_t kPauseAbove = 1024 * 1024;
constexpr std::size_t kResumeBelow = kPauseAbove / 2;
constexpr std::size_t kChunkOverhead = 64;

std::size_t held_memory(const std::string& chunk) {
    return chunk.capacity() + kChunkOverhead;
}

// Bytes libcurl asks the socket for at a time (its default, 16 KiB, costs a system call per
// piece on a fast link).
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kConnectTimeoutSeconds = 600;
constexpr long kIdleConnectionSeconds = 90;
constexpr long kKeepAliveIdleSeconds = 60;
// libcurl limits its whole connection cache, not the idle connections per host. A run talks to
// the service host and a data node or two with at most four transfers at a time, so a cache
// of eight keeps every host's connections without letting idle ones pile up.
constexpr long kConnectionCacheSize = 8;
// Handles of finished requests kept for the next ones: as many as run at once.
constexpr std::size_t kIdleHandles = 8;

// Rung by the network thread whenever a request has something new for its reader (its header
// block, body bytes, its end), and by the interrupt while the reader waits for the header
// block. Capacity 1: one pending ring is as good as many.
using Doorbell = WakeAll::Channel;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// libcurl quotes the proxy address in some of its texts (a proxy it cannot parse, for one), and
// the address carries the proxy's user name and password.
std::string without_proxy_credentials(std::string text, const std::string& proxy) {
    const auto start = proxy.find("://");
    const auto at = proxy.rfind('@');
    if (start == std::string::npos || at == std::string::npos || at <= start + 3)
        return text;
    replace_all(text, proxy, redact_url_text(proxy));
    // The user information on its own, should a text quote it apart from the address.
    replace_all(text, std::string_view(proxy).substr(start + 3, at + 1 - (start + 3)),
                "<redacted>@");
    return text;
}

HttpClientError cancelled_error() {
    return {HttpClientError::Kind::Other, std::nullopt, "the request was cancelled"};
}

}  // namespace

// --- Requests -------------------------------------------------------------------------------

HttpRequest HttpRequest::get(std::string url) {
    return HttpRequest{std::move(url), {}};
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

namespace detail {

// The batch buffers of one request. A batch buffer is above glibc's mmap threshold: allocated
// afresh for every batch, it went back to the kernel when freed and was faulted in again page
// by page, which cost as much CPU as the rest of the transfer. So buffers circulate instead:
// the network thread takes one here for each batch and the reader's `BodyChunk` brings it back
// when dropped. Shared with the chunks, which may outlive the request.
class BufferPool {
  public:
    std::string take() {
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                std::string buffer = std::move(spare_.back());
                spare_.pop_back();
                return buffer;
            }
        }
        std::string buffer;
        buffer.reserve(kBatchCapacity);
        return buffer;
    }

    // Keeps `buffer` for a later batch if it is a batch buffer and there is room; otherwise the
    // caller frees it.
    void give(std::string& buffer) {
        if (buffer.capacity() < kBatchCapacity)
            return;
        buffer.clear();
        std::lock_guard lock(mutex_);
        if (spare_.size() < kMaxSpareBuffers)
            spare_.push_back(std::move(buffer));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> spare_;
};

// The length of the body that follows a header block, when the block declares it (see
// Response::declared_length).
std::optional<std::uint64_t> declared_body_length(std::uint16_t status,
                                                  const HttpHeaders& headers) {
    if (status == 204 || status == 304 || headers.get("Transfer-Encoding"))
        return std::nullopt;
    const auto value = headers.get("Content-Length");
    return value ? parse_decimal_u64(*value) : std::nullopt;
}

// The state of one request shared by the network thread and the reader.
struct Transfer {
    // Written before the request is queued, then read by the network thread only.
    std::string url;
    std::string proxy;
    curl_slist* header_list = nullptr;

    // Network thread only.
    CURL* easy = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    bool connected = false;  // a connection stood (new or reused) and the request went out
    ResponseHeadReader head_reader;
    bool head_seen = false;
    bool head_unrung = false;  // the header block is there, its reader not rung for it yet
    std::optional<std::uint64_t> body_left;  // of a declared length, once the block is there
    std::string batch;
    bool batched = false;  // the body outgrew a small buffer: batch buffers from now on
    std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>();  // set once, then shared

    // Shared, under `mutex`.
    std::mutex mutex;
    Doorbell* doorbell = nullptr;  // owned by the reader, cleared before it goes away
    // The reader found nothing new and is about to wait (or waits). Rings go out only then: a
    // ring costs the network thread a wake-up of another thread, once per batch otherwise.
    bool reader_waiting = false;
    bool head_ready = false;
    std::uint16_t status = 0;
    HttpHeaders headers;
    std::deque<std::string> chunks;
    std::size_t buffered = 0;
    bool paused = false;
    bool done = false;
    std::optional<HttpClientError> error;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { curl_slist_free_all(header_list); }

    void ring_locked() {
        if (doorbell && reader_waiting) {
            reader_waiting = false;
            doorbell->try_send(boost::system::error_code{});
        }
    }

    // Network thread: hands the gathered batch to the reader, and rings for it and for a
    // header block that came before it (unless the caller rings next itself).
    void flush_batch(bool ring = true) {
        if (batch.empty()) {
            if (std::exchange(head_unrung, false) && ring) {
                std::lock_guard lock(mutex);
                ring_locked();
            }
            return;
        }
        head_unrung = false;
        std::string out;
        if (batch.size() < kCopyBelow && batch.capacity() >= kBatchCapacity) {
            out.assign(batch);
            batch.clear();
        } else {
            out.swap(batch);  // a full batch, or small bytes in a buffer of their own
        }
        std::lock_guard lock(mutex);
        buffered += held_memory(out);
        chunks.push_back(std::move(out));
        if (ring)
            ring_locked();
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t len = size * count;
        if (t->batch.empty()) {
            // Judged once per batch, not per piece: the lock is shared with the reader, and
            // one batch more than the limit is within the bound.
            std::lock_guard lock(t->mutex);
            if (t->buffered >= kPauseAbove) {
                // libcurl keeps this piece and offers it again once the reader resumes us.
                t->paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
        }
        if (t->batch.capacity() < kBatchCapacity &&
            (t->batched || t->batch.size() + len > kCopyBelow)) {
            std::string gathered = t->pool->take();
            gathered.append(t->batch);
            t->batch = std::move(gathered);
            t->batched = true;
        }
        t->batch.append(data, len);
        if (t->body_left)
            *t->body_left -= std::min<std::uint64_t>(*t->body_left, len);
        // A full batch goes at once, and so do the last bytes of a declared length: the
        // reader may start on them while libcurl finishes the transfer.
        if (t->batch.size() >= kBatchBytes || t->body_left == 0u)
            t->flush_batch();
        return len;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t len = size * count;
        if (t->head_seen)
            return len;  // lines after the final block are trailers: nobody asks for them
        if (auto head = t->head_reader.take_line(std::string_view(data, len))) {
            t->head_seen = true;
            t->body_left = declared_body_length(head->status, head->headers);
            std::lock_guard lock(t->mutex);
            t->head_ready = true;
            t->status = head->status;
            t->headers = std::move(head->headers);
            // Rung with the body bytes that follow it (or at the end of this round of libcurl's
            // work at the latest): a small answer then wakes its reader once, with its body.
            t->head_unrung = true;
        }
        return len;
    }

    static int on_connected(void* user, char*, char*, int, int) {
        static_cast<Transfer*>(user)->connected = true;
        return CURL_PREREQFUNC_OK;
    }
};

// libcurl's result for one request, as the program's own error.
HttpClientError client_error(CURLcode code, const Transfer& t) {
    using Kind = HttpClientError::Kind;
    std::string text = without_proxy_credentials(
        t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(code), t.proxy);
    Kind kind;
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_NOT_BUILT_IN:
            kind = Kind::Builder;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            kind = Kind::Timeout;
            break;
        default:
            // Anything that went wrong before a connection stood (name resolution, TCP, the
            // proxy and its tunnel, the TLS handshake and its verification) is a connect
            // failure; after the header block it is a body failure.
            if (!t.connected)
                kind = Kind::Connect;
            else if (t.head_seen)
                kind = Kind::Body;
            else
                kind = Kind::Other;
    }
    return {kind, std::nullopt, std::move(text)};
}

class Engine {
  public:
    Engine(ProxyChooser choose_proxy, std::string roots)
        : choose_proxy_(std::move(choose_proxy)), roots_(std::move(roots)) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Expected<void, HttpClientError> start() {
        multi_ = curl_multi_init();
        if (!multi_)
            return unexpected(HttpClientError{HttpClientError::Kind::Builder, std::nullopt,
                                              "libcurl could not create its multi handle"});
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kConnectionCacheSize);
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            return unexpected(HttpClientError{
                HttpClientError::Kind::Builder, std::nullopt,
                fmt::format("the network thread could not be started: {}", e.what())});
        }
        pthread_setname_np(thread_.native_handle(), "curl");
        return {};
    }

    ~Engine() {
        if (thread_.joinable()) {
            submit([this] { stopping_ = true; });
            thread_.join();
        }
        if (multi_)
            curl_multi_cleanup(multi_);
    }

    std::string proxy_for(const std::string& url) const {
        return choose_proxy_ ? choose_proxy_(url) : std::string();
    }

    // Any thread: runs `command` on the network thread, in submission order.
    void submit(std::function<void()> command) {
        bool wake = false;
        {
            std::lock_guard lock(queue_mutex_);
            queue_.push_back(std::move(command));
            wake = std::exchange(polling_, false);
        }
        // A network thread that is not waiting looks at the queue before it waits again.
        if (wake)
            curl_multi_wakeup(multi_);
    }

    void add(std::shared_ptr<Transfer> t) {
        submit([this, t = std::move(t)]() mutable { start_transfer(std::move(t)); });
    }

    void abandon(std::shared_ptr<Transfer> t) {
        submit([this, t = std::move(t)] { remove(*t); });
    }

    void resume(std::shared_ptr<Transfer> t) {
        submit([t = std::move(t)] {
            if (t->easy)
                curl_easy_pause(t->easy, CURLPAUSE_CONT);
        });
    }

  private:
    void run() {
        while (!stopping_) {
            std::vector<std::function<void()>> commands;
            {
                std::lock_guard lock(queue_mutex_);
                commands.swap(queue_);
                polling_ = false;
            }
            for (auto& c : commands)
                c();
            if (stopping_)
                break;
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE)
                    continue;
                const CURLcode code = msg->data.result;  // msg dies with the handle's removal
                auto it = active_.find(msg->easy_handle);
                if (it == active_.end())
                    continue;
                auto t = it->second;
                // One ring, by finish(), for the last bytes and the end together.
                t->flush_batch(false);
                remove(*t);
                finish(*t, code);
            }
            // Whatever libcurl had for now goes to the readers, batch full or not: a slow body
            // must reach its reader as it comes.
            for (auto& [easy, t] : active_)
                t->flush_batch();
            {
                std::lock_guard lock(queue_mutex_);
                if (!queue_.empty())
                    continue;
                polling_ = true;
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        for (auto& [easy, t] : active_) {
            curl_multi_remove_handle(multi_, easy);
            curl_easy_cleanup(easy);
            t->easy = nullptr;
        }
        active_.clear();
        for (CURL* e : idle_)
            curl_easy_cleanup(e);
        idle_.clear();
    }

    // A handle a finished request left (reset to libcurl's defaults), or a new one. A new
    // handle costs its own allocations and a receive buffer of kReceiveBufferBytes that is
    // faulted in afresh; every option is set again by configure() either way.
    CURL* take_handle() {
        if (idle_.empty())
            return curl_easy_init();
        CURL* e = idle_.back();
        idle_.pop_back();
        return e;
    }

    void give_handle(CURL* e) {
        if (idle_.size() >= kIdleHandles) {
            curl_easy_cleanup(e);
            return;
        }
        curl_easy_reset(e);
        idle_.push_back(e);
    }

    void start_transfer(std::shared_ptr<Transfer> t) {
        CURL* e = take_handle();
        if (!e) {
            finish(*t, CURLE_FAILED_INIT);
            return;
        }
        t->easy = e;
        configure(e, *t);
        active_[e] = t;
        if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
            active_.erase(e);
            give_handle(e);
            t->easy = nullptr;
            finish(*t, CURLE_FAILED_INIT);
        }
    }

    void configure(CURL* e, Transfer& t) {
        curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
        curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent.data());
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveIdleSeconds);
        // Always set, "" included: left unset, libcurl would read the proxy variables itself.
        curl_easy_setopt(e, CURLOPT_PROXY, t.proxy.c_str());
        // The chooser has already applied the exclusion list. "" (no exclusions) keeps libcurl
        // from reading no_proxy itself and going around the proxy chosen.
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        // Without this the proxy's "200 Connection established" block reaches the header
        // callback and would pass for the answer.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Trust exactly our roots: no CA directory (Debian's libcurl has one by default).
        curl_blob roots{roots_.data(), roots_.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &roots);
        curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &roots);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    }

    // Network thread: takes the handle out of the multi handle (an unfinished transfer is
    // abandoned and its connection closed). Nothing happens for a request already gone.
    void remove(Transfer& t) {
        if (!t.easy)
            return;
        curl_multi_remove_handle(multi_, t.easy);
        active_.erase(t.easy);
        give_handle(t.easy);
        t.easy = nullptr;
    }

    static void finish(Transfer& t, CURLcode code) {
        std::lock_guard lock(t.mutex);
        t.done = true;
        if (code != CURLE_OK)
            t.error = client_error(code, t);
        else if (!t.head_ready)
            t.error = HttpClientError{HttpClientError::Kind::Other, std::nullopt,
                                      "the server sent no complete response header"};
        t.ring_locked();
    }

    ProxyChooser choose_proxy_;
    std::string roots_;  // never written after construction
    CURLM* multi_ = nullptr;
    std::thread thread_;
    std::mutex queue_mutex_;
    std::vector<std::function<void()>> queue_;
    // Under queue_mutex_: the network thread waits, or is about to, so a command must wake it.
    bool polling_ = false;
    bool stopping_ = false;                                        // network thread only
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // network thread only
    std::vector<CURL*> idle_;                                      // network thread only
};

// The reader's side of one request: its doorbell, and the abandonment when it goes away.
class Exchange {
  public:
    Exchange(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer,
             const asio::any_io_executor& executor)
        : engine_(std::move(engine)), transfer_(std::move(transfer)), doorbell_(executor, 1) {
        transfer_->doorbell = &doorbell_;
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    ~Exchange() {
        bool finished;
        {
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
            t.buffered -= held_memory(out);
            const bool resume = t.paused && t.buffered <= kResumeBelow;
            if (resume)
                t.paused = false;
            lock.unlock();
            if (resume)
                engine_->resume(transfer_);
            return ChunkResult(std::optional<BodyChunk>(BodyChunk(std::move(out), t.pool)));
        }
        if (t.done) {
            if (t.error)
                return ChunkResult(unexpected(*t.error));
            return ChunkResult(std::optional<BodyChunk>());
        }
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
    if (pool_)
        pool_->give(bytes_);
}

// --- Response -------------------------------------------------------------------------------

Response::Response(std::unique_ptr<detail::Exchange> exchange) : exchange_(std::move(exchange)) {}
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
    t->proxy = engine->proxy_for(request.url);
    t->url = std::move(request.url);

    auto exchange =
        std::make_unique<detail::Exchange>(engine, t, co_await asio::this_coro::executor);
    // The interrupt rings the same doorbell as the network thread, so one wait serves both.
    // Registered before the flag is read (and dropped before the exchange).
    std::optional<WakeAll::Registration> interrupted;
    if (interrupt) {
        interrupted.emplace(interrupt->register_waiter(exchange->doorbell()));
        if (!interrupt->is_running())
            co_return unexpected(Interrupted{});
    }
    engine->add(t);
    for (;;) {
        if (interrupted && interrupted->fired())
            co_return unexpected(Interrupted{});
        {
            std::lock_guard lock(t->mutex);
            if (t->head_ready) {
                exchange->status = t->status;
                exchange->headers = std::move(t->headers);
                break;
            }
            if (t->done)
                co_return SendResult(unexpected(*t->error));
            t->reader_waiting = true;
        }
        if (!co_await exchange->wait())
            co_return SendResult(unexpected(cancelled_error()));
    }
    co_return SendResult(Response(std::move(exchange)));
}

namespace {

// Far above any real bundle (the web roots take about 200 KiB).
constexpr std::size_t kMaxBundleBytes = 16 * 1024 * 1024;

// The trusted roots: SSL_CERT_FILE's bundle when it names one, the built-in set otherwise.
Expected<std::string, HttpClientError> load_roots() {
    const auto path = process_env("SSL_CERT_FILE");
    if (!path || path->empty())
        return std::string(builtin_root_certificates());
    auto text = read_regular_file(*path, kMaxBundleBytes);
    if (!text)
        return unexpected(HttpClientError{
            HttpClientError::Kind::Builder, std::nullopt,
            fmt::format("cannot read the certificate bundle named by SSL_CERT_FILE ({}): {}", *path,
                        text.error().message)});
    return std::move(*text);
}

}  // namespace

asio::awaitable<SendResult> HttpClient::send(HttpRequest request) const {
    // The frame keeps its own share of the engine: the caller's handle may go away meanwhile.
    auto sending = send_on(engine_, std::move(request), std::nullopt);
    co_return std::move(*co_await std::move(sending));
}

asio::awaitable<Interruptible<SendResult>> HttpClient::send(HttpRequest request,
                                                            InterruptState interrupt) const {
    return send_on(engine_, std::move(request), std::move(interrupt));
}

Expected<HttpClient, HttpClientError> build_http_client(ProxyChooser choose_proxy) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK)
        return unexpected(HttpClientError{
            HttpClientError::Kind::Builder, std::nullopt,
            fmt::format("libcurl could not start: {}", curl_easy_strerror(global))});
    auto roots = load_roots();
    if (!roots)
        return unexpected(std::move(roots).error());
    auto engine = std::make_shared<detail::Engine>(std::move(choose_proxy), std::move(*roots));
    if (auto started = engine->start(); !started)
        return unexpected(std::move(started).error());
    return HttpClient(std::move(engine));
}

}  // namespace larkfetch
