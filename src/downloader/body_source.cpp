/*
 * Adapts the HTTP client to the download interfaces: the sender passes a request on and wraps the
 * response it gets in an answer object, which owns that response and forwards each call to it.
 */
#include "downloader/body_source.hpp"

#include <utility>

namespace larkfetch {

namespace asio = boost::asio;

namespace {

class ClientAnswer final : public ReceivedAnswer {
  public:
    explicit ClientAnswer(Response response) : response_(std::move(response)) {}
    asio::awaitable<ChunkResult> next_chunk() override { return response_.next_chunk(); }
    std::optional<ChunkResult> ready_chunk() override { return response_.ready_chunk(); }
    std::uint16_t status() const override { return response_.status(); }
    const HttpHeaders& headers() const override { return response_.headers(); }
    std::optional<std::uint64_t> declared_length() const override {
        return response_.declared_length();
    }

  private:
    Response response_;
};

}  // namespace

asio::awaitable<Interruptible<SentAnswer>> ClientSender::send(HttpRequest request,
                                                              InterruptState interrupt) const {
    auto sending = client_.send(std::move(request), std::move(interrupt));
    auto sent = co_await std::move(sending);
    if (!sent)
        co_return Interruptible<SentAnswer>(unexpected(sent.error()));
    // Two layers of failure are kept apart. The outer one, handled above, means the interrupt came
    // first; this inner one is a client error, returned as a completed send whose answer is that
    // error.
    if (!*sent)
        co_return Interruptible<SentAnswer>(SentAnswer(unexpected(std::move(*sent).error())));
    co_return Interruptible<SentAnswer>(
        SentAnswer(std::make_unique<ClientAnswer>(std::move(**sent))));
}

}  // namespace larkfetch
