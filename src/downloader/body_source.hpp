#pragma once
// The seams of the download road: the body of an answer as the body stream reads it, the
// answer as the transfer judges it, and the sender of its requests. The HTTP client satisfies
// them through ClientSender; a test scripts them (chunks, a stall, an end, an error, statuses
// and headers). One virtual call per chunk and per request, none per byte.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"
#include "net/response_head.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/interrupted.hpp"

namespace larkfetch {

class BodySource {
  public:
    // The next piece, the end (nullopt) or the error that ended the body; the same again after
    // the end or an error. Cancellable: the body stream races it against its time limit.
    virtual boost::asio::awaitable<ChunkResult> next_chunk() = 0;
    // The same without waiting, when one is there already.
    virtual std::optional<ChunkResult> ready_chunk() = 0;

  protected:
    ~BodySource() = default;
};

// One answer from its final header block on; dropping it abandons the rest of its body.
class ReceivedAnswer : public BodySource {
  public:
    virtual ~ReceivedAnswer() = default;
    virtual std::uint16_t status() const = 0;
    virtual const HttpHeaders& headers() const = 0;
    // See Response::declared_length.
    virtual std::optional<std::uint64_t> declared_length() const = 0;
};

using SentAnswer = Expected<std::unique_ptr<ReceivedAnswer>, HttpClientError>;

class RequestSender {
  public:
    virtual ~RequestSender() = default;
    // See HttpClient::send with an interrupt: Interrupted when the interrupt came first.
    virtual boost::asio::awaitable<Interruptible<SentAnswer>> send(
        HttpRequest request, InterruptState interrupt) const = 0;
};

// The program's HTTP client as the road's sender.
class ClientSender final : public RequestSender {
  public:
    explicit ClientSender(HttpClient client) : client_(std::move(client)) {}
    boost::asio::awaitable<Interruptible<SentAnswer>> send(HttpRequest request,
                                                           InterruptState interrupt) const override;

  private:
    HttpClient client_;
};

}  // namespace larkfetch
