#pragma once
// Network waits that end on the interrupt, so that a Ctrl+C ends a pending request or body
// read at once instead of when the server finally answers. They are the two ways of
// runtime/wait.hpp: the send rings the request's own doorbell (no race), a chunk is raced.
// Either way the interrupt is registered for before `running` is read, so a Ctrl+C between
// the two is never missed.

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"
#include "runtime/interrupt.hpp"

namespace larkfetch {

// One send under the calling protocol. Interrupted (before the request, which is then never
// sent, or while it is pending) gives Interrupted; everything else is the client's.
boost::asio::awaitable<Interruptible<SendResult>> send_until_interrupted(const HttpClient& client,
                                                                         HttpRequest request,
                                                                         InterruptState state);

// One chunk read under the calling protocol, with the same outcomes.
boost::asio::awaitable<Interruptible<ChunkResult>> next_chunk_until_interrupted(
    Response& response, InterruptState state);

}  // namespace larkfetch
