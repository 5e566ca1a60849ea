#pragma once
// The body of an answer as the body stream reads it: a Response's body, or a body a test
// scripts (chunks, a stall, an end, an error). One virtual call per chunk, none per byte.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"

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

// The body of a response from the HTTP client.
class ResponseBody final : public BodySource {
  public:
    explicit ResponseBody(Response& response) : response_(response) {}
    boost::asio::awaitable<ChunkResult> next_chunk() override { return response_.next_chunk(); }
    std::optional<ChunkResult> ready_chunk() override { return response_.ready_chunk(); }

  private:
    Response& response_;
};

}  // namespace larkfetch
