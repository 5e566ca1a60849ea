#pragma once
// Network waits raced against the interrupt notification, so that a Ctrl+C ends a pending
// request or body read at once instead of when the server finally answers.
//
// The calling protocol, for every send and every chunk: register a wait on the notification,
// then read `running`, and only then race. A Ctrl+C between the two steps is never missed:
// either `running` is already false when it is read, or the wake-all comes after the
// registration and completes it. The `_until_interrupted` functions follow it.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/wake_all.hpp"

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
