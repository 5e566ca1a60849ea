#pragma once
// The program's one HTTP client: GET requests over libcurl, driven by one network thread.
//
// A request is a value; `co_await client.send(request)` completes once the final (non-1xx)
// header block of the answer has arrived, whatever its status (3xx included: redirects are the
// caller's business). The body is then pulled chunk by chunk with `next_chunk`. Nothing is read
// from the network faster than the caller pulls: each request has a small bounded buffer, and a
// full buffer pauses the transfer. Dropping a `Response`, or cancelling a pending `send` (Asio
// per-operation cancellation, as `||` does to the losing branch), abandons the request on the
// network thread at once; nothing more is read for it. A cancelled `next_chunk` only ends that
// wait; the request goes on until its `Response` is dropped.
//
// Settings every request gets, none of them configurable: no redirects followed, HTTP/1.1 only,
// no Accept-Encoding (bodies arrive exactly as sent), no overall or read time limit, a connect
// time limit of 600 s (proxy tunnel and TLS included), pooled connections closed after 90 s
// idle, TCP keep-alive after 60 s, libcurl's cookie engine off, the User-Agent of config.hpp and
// "Accept: */*". A Range header is an ordinary header: the caller, not libcurl, judges the
// answer.
//
// This is the coroutine face; the network thread, its easy handles and libcurl's callbacks are
// in net/curl_engine.*, which nothing outside the client includes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/http_error.hpp"
#include "net/response_head.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/interrupted.hpp"
#include "utils/result.hpp"

namespace larkfetch {

// One GET request: the address (its host already in ASCII) and the caller's own header fields
// (Cookie, Range, ...), sent after the default ones. A caller's Accept replaces the default.
struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;

    static HttpRequest get(std::string url);
    HttpRequest& header(std::string name, std::string value);
};

// Picks the proxy for one request address: a proxy URL for libcurl (scheme, credentials, host
// and an explicit port), or "" for a direct connection. Called from any thread, once per
// request.
using ProxyChooser = std::function<std::string(const std::string& url)>;

namespace detail {
class BufferPool;
class Engine;
class Exchange;
}  // namespace detail

// A piece of a body, read-only. Move-only; its memory goes back to its request's few reusable
// buffers when it is dropped, so a reader that is done with each chunk before it pulls the next
// streams any body through the same memory. A chunk may outlive its `Response` and its client.
class BodyChunk {
  public:
    // Bytes of the caller's own, which go back to no request (a body a test scripts).
    explicit BodyChunk(std::string bytes) : bytes_(std::move(bytes)) {}
    BodyChunk(BodyChunk&& other) noexcept = default;
    BodyChunk& operator=(BodyChunk&& other) noexcept;
    ~BodyChunk();

    const char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::string_view view() const { return bytes_; }
    operator std::string_view() const { return bytes_; }

  private:
    friend class detail::Exchange;
    BodyChunk(std::string bytes, std::shared_ptr<detail::BufferPool> pool)
        : bytes_(std::move(bytes)), pool_(std::move(pool)) {}
    void give_back();
    std::string bytes_;
    std::shared_ptr<detail::BufferPool> pool_;  // null once moved from
};

// One pull from a body: bytes, or std::nullopt at the end of the body.
using ChunkResult = Expected<std::optional<BodyChunk>, HttpClientError>;

// The answer to one request, from its final header block on. Move-only; dropping it abandons
// whatever of the body is still unread.
class Response {
  public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    std::uint16_t status() const;
    const HttpHeaders& headers() const;
    // The length of the body that follows, when the answer declares it. A Content-Length on
    // an answer without a body (204, 304) or on a chunked body does not measure what arrives:
    // the client reads no body for the first and goes by the chunks for the second.
    std::optional<std::uint64_t> declared_length() const;
    // The next piece of the body (up to about 256 KiB), the end, or the error that ended the
    // transfer. After the end or an error, every further call gives the same result again.
    boost::asio::awaitable<ChunkResult> next_chunk();
    // The same without waiting: the next piece, the end or the error when one is there
    // already, nothing otherwise.
    std::optional<ChunkResult> ready_chunk();

  private:
    friend class HttpClient;
    explicit Response(std::unique_ptr<detail::Exchange> exchange);
    std::unique_ptr<detail::Exchange> exchange_;
};

using SendResult = Expected<Response, HttpClientError>;

// A handle on the shared client; copies share one network thread and one connection pool. The
// client lives until the last handle and the last `Response` are gone.
class HttpClient {
  public:
    // Sends the request and completes at its final header block. Errors are values and never
    // carry the request address; cancellation gives a `HttpClientError` of kind `Other`.
    boost::asio::awaitable<SendResult> send(HttpRequest request) const;
    // The same, ended early by the user's interrupt: Interrupted when the interrupt came first,
    // before the request (which is then never sent), while it is pending, or at the same moment
    // as the answer (which is then abandoned).
    boost::asio::awaitable<Interruptible<SendResult>> send(HttpRequest request,
                                                           InterruptState interrupt) const;

  private:
    friend Expected<HttpClient, HttpClientError> build_http_client(ProxyChooser choose_proxy,
                                                                   std::string trusted_roots);
    explicit HttpClient(std::shared_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}
    static boost::asio::awaitable<Interruptible<SendResult>> send_on(
        std::shared_ptr<detail::Engine> engine, HttpRequest request,
        std::optional<InterruptState> interrupt);
    std::shared_ptr<detail::Engine> engine_;
};

// Builds the client and starts its network thread. TLS trusts exactly the PEM bundle
// `trusted_roots` (for the origin and for an https proxy), never the system's CA directory.
Expected<HttpClient, HttpClientError> build_http_client(ProxyChooser choose_proxy,
                                                        std::string trusted_roots);

}  // namespace larkfetch
