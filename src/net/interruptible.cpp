#include "net/interruptible.hpp"

#include <utility>

#include "runtime/wait.hpp"

namespace larkfetch {

namespace asio = boost::asio;

asio::awaitable<Interruptible<SendResult>> send_until_interrupted(const HttpClient& client,
                                                                  HttpRequest request,
                                                                  InterruptState state) {
    // The client's own frame keeps what the send needs; no frame of ours is put around it.
    return client.send(std::move(request), std::move(state));
}

asio::awaitable<Interruptible<ChunkResult>> next_chunk_until_interrupted(Response& response,
                                                                         InterruptState state) {
    co_return co_await until_interrupted(response.next_chunk(), std::move(state));
}

}  // namespace larkfetch
