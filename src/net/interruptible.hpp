#pragma once
// Network waits raced against the interrupt notification, so that a Ctrl+C ends a pending
// request or body read at once instead of when the server finally answers.
//
// The calling protocol, for every send and every chunk: register a wait on the notification,
// then read `running`, and only then race. A Ctrl+C between the two steps is never missed:
// either `running` is already false when it is read, or the wake-all comes after the
// registration and completes it. The `_until_interrupted` functions follow it; callers that
// hold a registration of their own use the `_or_interrupt` races directly.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "net/http_client.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/wake_all.hpp"

namespace larkfetch {

// Races one send, up to the answer's header block, against `wait`. std::nullopt when
// interrupted, also when the answer arrived at the same moment; the request is then abandoned.
// Otherwise the client's outcome unchanged: the response whatever its status, or its error.
boost::asio::awaitable<std::optional<SendResult>> send_or_interrupt(
    WakeAll::Registration& wait, boost::asio::awaitable<SendResult> pending_send);

// Races the next body read against `wait`: std::nullopt when interrupted (the rest of the body
// is left unread), otherwise the chunk, the end of the body or the client's error.
boost::asio::awaitable<std::optional<ChunkResult>> next_chunk_or_interrupt(
    WakeAll::Registration& wait, Response& response);

// One send under the calling protocol. Interrupted (before the request, which is then never
// sent, or while it is pending) gives Interrupted; everything else is the client's.
boost::asio::awaitable<Interruptible<SendResult>> send_until_interrupted(const HttpClient& client,
                                                                         HttpRequest request,
                                                                         InterruptState state);

// One chunk read under the calling protocol, with the same outcomes.
boost::asio::awaitable<Interruptible<ChunkResult>> next_chunk_until_interrupted(
    Response& response, InterruptState state);

}  // namespace larkfetch
