#include "net/interruptible.hpp"

#include <utility>

#include "runtime/race.hpp"

namespace larkfetch {

namespace asio = boost::asio;

asio::awaitable<std::optional<SendResult>> send_or_interrupt(
    WakeAll::Registration& wait, asio::awaitable<SendResult> pending_send) {
    co_return co_await race_interrupt(wait, std::move(pending_send));
}

asio::awaitable<std::optional<ChunkResult>> next_chunk_or_interrupt(WakeAll::Registration& wait,
                                                                    Response& response) {
    co_return co_await race_interrupt(wait, response.next_chunk());
}

asio::awaitable<Interruptible<SendResult>> send_until_interrupted(const HttpClient& client,
                                                                  HttpRequest request,
                                                                  InterruptState state) {
    // The send is lazy: nothing goes out unless the race below starts it.
    co_return co_await until_interrupted(client.send(std::move(request)), std::move(state));
}

asio::awaitable<Interruptible<ChunkResult>> next_chunk_until_interrupted(Response& response,
                                                                         InterruptState state) {
    co_return co_await until_interrupted(response.next_chunk(), std::move(state));
}

}  // namespace larkfetch
