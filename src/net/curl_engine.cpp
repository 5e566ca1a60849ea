#include "net/curl_engine.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "net/content_range.hpp"
#include "url/redact.hpp"
#include "utils/config.hpp"

namespace larkfetch::detail {

namespace {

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

}  // namespace

std::optional<std::uint64_t> declared_body_length(std::uint16_t status,
                                                  const HttpHeaders& headers) {
    if (status == 204 || status == 304 || headers.get("Transfer-Encoding"))
        return std::nullopt;
    const auto value = headers.get("Content-Length");
    return value ? parse_decimal_u64(*value) : std::nullopt;
}

void Transfer::ring_locked() {
    if (doorbell && reader_waiting) {
        reader_waiting = false;
        doorbell->try_send(boost::system::error_code{});
    }
}

void Transfer::flush_batch(bool ring) {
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

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* user) {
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
    // A full batch goes at once; the rest waits for the end of this round of libcurl's work.
    // The last bytes of a body usually come in the round that finishes the transfer, and the
    // reader is then rung once for them and the end together: a small answer wakes its reader
    // once, for its header block, its body and its end. A transfer that goes on past the
    // round has its bytes handed over at the round's end.
    if (t->batch.size() >= kBatchBytes)
        t->flush_batch();
    return len;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    if (t->head_seen)
        return len;  // lines after the final block are trailers: nobody asks for them
    if (auto head = t->head_reader.take_line(std::string_view(data, len))) {
        t->head_seen = true;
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

int Transfer::on_connected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
}

Expected<void, HttpClientError> Engine::start() {
    multi_ = curl_multi_init();
    if (!multi_)
        return unexpected(HttpClientError{HttpClientError::Kind::Builder, std::nullopt,
                                          "libcurl could not create its multi handle"});
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kConnectionCacheSize);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        return unexpected(
            HttpClientError{HttpClientError::Kind::Builder, std::nullopt,
                            fmt::format("the network thread could not be started: {}", e.what())});
    }
    pthread_setname_np(thread_.native_handle(), "curl");
    return {};
}

Engine::~Engine() {
    if (thread_.joinable()) {
        submit([this] { stopping_ = true; });
        thread_.join();
    }
    if (multi_)
        curl_multi_cleanup(multi_);
}

std::string Engine::proxy_for(const std::string& url) const {
    return choose_proxy_ ? choose_proxy_(url) : std::string();
}

void Engine::submit(std::function<void()> command) {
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

void Engine::add(std::shared_ptr<Transfer> t) {
    submit([this, t = std::move(t)]() mutable { start_transfer(std::move(t)); });
}

void Engine::abandon(std::shared_ptr<Transfer> t) {
    submit([this, t = std::move(t)] { remove(*t); });
}

void Engine::resume(std::shared_ptr<Transfer> t) {
    submit([t = std::move(t)] {
        if (t->easy)
            curl_easy_pause(t->easy, CURLPAUSE_CONT);
    });
}

void Engine::run() {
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
CURL* Engine::take_handle() {
    if (idle_.empty())
        return curl_easy_init();
    CURL* e = idle_.back();
    idle_.pop_back();
    return e;
}

void Engine::give_handle(CURL* e) {
    if (idle_.size() >= kIdleHandles) {
        curl_easy_cleanup(e);
        return;
    }
    curl_easy_reset(e);
    idle_.push_back(e);
}

void Engine::start_transfer(std::shared_ptr<Transfer> t) {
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

void Engine::configure(CURL* e, Transfer& t) {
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
void Engine::remove(Transfer& t) {
    if (!t.easy)
        return;
    curl_multi_remove_handle(multi_, t.easy);
    active_.erase(t.easy);
    give_handle(t.easy);
    t.easy = nullptr;
}

void Engine::finish(Transfer& t, CURLcode code) {
    std::lock_guard lock(t.mutex);
    t.done = true;
    if (code != CURLE_OK)
        t.error = client_error(code, t);
    else if (!t.head_ready)
        t.error = HttpClientError{HttpClientError::Kind::Other, std::nullopt,
                                  "the server sent no complete response header"};
    t.ring_locked();
}

Expected<std::shared_ptr<Engine>, HttpClientError> start_engine(ProxyChooser choose_proxy,
                                                                std::string roots) {
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (global != CURLE_OK)
        return unexpected(HttpClientError{
            HttpClientError::Kind::Builder, std::nullopt,
            fmt::format("libcurl could not start: {}", curl_easy_strerror(global))});
    auto engine = std::make_shared<Engine>(std::move(choose_proxy), std::move(roots));
    if (auto started = engine->start(); !started)
        return unexpected(std::move(started).error());
    return engine;
}

}  // namespace larkfetch::detail
