#pragma once
// Waits for "this, or the user's Ctrl+C". There are two ways, and every such wait uses one:
//
// - `until_interrupted(op, interrupt)`: races an operation of someone else's making (a timer,
//   a lock, a body chunk under its time limit) against the interrupt. It costs a strand (the
//   caller's when it runs on one) and two spawned branches, so it is for waits that really
//   wait. `interruptible_sleep` is this race around a timer.
// - `interrupt.register_waiter(ring)`: no race at all, for a wait that already ends by a
//   channel of ours being rung (a WakeAll registration, the network thread's doorbell). The
//   interrupt rings the same channel, and the one wait serves both. The protocol of WakeAll
//   applies: make the channel, register every notification on it, look at the flag and the
//   state they guard, then await. The scheduler's admission and the client's send (its
//   `send(request, interrupt)`) wait so.
//
// Look first when the thing may be there already (a chunk in the buffer, a free lock): taking
// it needs neither way, only a look at the running flag.
//
// The g++ 12 rule. g++ 12 destroys some temporaries of a co_await expression twice: seen with
// an awaitable, a lambda or an aggregate built inside the expression and handed to the
// coroutine being awaited. Instead of working out which expressions are hit, the house rule:
// when the awaited call takes such a value built in place, make the awaitable a named value
// first and `co_await std::move(it)`:
//
//     auto waited = until_interrupted(chunk_within(response, limit), interrupt);
//     co_return co_await std::move(waited);
//
// Plain arguments (an lvalue copied, a number, a reference to a named value) are not hit.
//
// The race's rules: the interrupt branch always wins. It is looked at before the operation
// starts, and when the operation and the interrupt complete together the result is
// "interrupted". The losing branch is cancelled through Asio's per-operation cancellation and
// awaited until it has ended, so every operation raced here must honour cancellation promptly.
// Whatever the operation does, including throwing, ends the race; an exception is rethrown to
// the caller once the race is over. The race runs on a strand (the caller's, or one of its
// own), so its two branches never run at the same time, whatever executor the caller is on.

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/interrupt.hpp"
#include "runtime/wake_all.hpp"

namespace larkfetch {

namespace detail {

template <typename T>
struct Captured {
    std::optional<T> value;
    std::exception_ptr error;
};

template <>
struct Captured<void> {
    bool done = false;
    std::exception_ptr error;
};

template <typename T>
boost::asio::awaitable<Captured<T>> capture(boost::asio::awaitable<T> op) {
    Captured<T> c;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(op);
            c.done = true;
        } else {
            c.value.emplace(co_await std::move(op));
        }
    } catch (...) {
        c.error = std::current_exception();
    }
    co_return c;
}

// The two branches as a parallel group that ends with the first branch to end (the other is
// cancelled and awaited). Neither branch throws when it loses: the interrupt wait says it was
// cancelled, the operation's exception is captured. The interrupt counts as the winner when
// it fired first or fired at all.
template <typename T>
boost::asio::awaitable<std::optional<Captured<T>>> race_body(WakeAll::Registration& reg,
                                                             boost::asio::awaitable<T> op) {
    namespace asio = boost::asio;
    const auto ex = co_await asio::this_coro::executor;
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(ex, reg.wait_or_cancelled(), asio::deferred),
        asio::co_spawn(ex, capture(std::move(op)), asio::deferred));
    auto both = group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    auto [order, wait_error, fired, op_error, captured] = co_await std::move(both);
    if ((order[0] == 0 && !wait_error && fired) || reg.fired())
        co_return std::nullopt;
    if (op_error)
        std::rethrow_exception(op_error);
    co_return std::move(captured);
}

// The strand the race runs on: the caller's own when it runs on one (a task of a TaskSet,
// say), since the caller waits for the race and nothing else of it runs meanwhile; a new one
// otherwise.
inline boost::asio::strand<boost::asio::any_io_executor> race_strand(
    const boost::asio::any_io_executor& ex) {
    using Strand = boost::asio::strand<boost::asio::any_io_executor>;
    if (const Strand* own = ex.target<Strand>())
        return *own;
    return boost::asio::make_strand(ex);
}

template <typename T>
using RaceResult = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

// Races `op` against `reg`, a registration the caller took (and, per the protocol, followed
// by a look at the flag it guards). Interrupted: nullopt (false for a void operation); `op`
// is not even started when `reg` has already fired. Otherwise the operation's own result.
template <typename T>
boost::asio::awaitable<RaceResult<T>> race_interrupt(WakeAll::Registration& reg,
                                                     boost::asio::awaitable<T> op) {
    if (reg.fired())
        co_return RaceResult<T>{};
    auto strand = race_strand(co_await boost::asio::this_coro::executor);
    std::optional<Captured<T>> c = co_await boost::asio::co_spawn(
        strand, race_body(reg, std::move(op)), boost::asio::use_awaitable);
    if (!c)
        co_return RaceResult<T>{};
    if (c->error)
        std::rethrow_exception(c->error);
    if constexpr (std::is_void_v<T>)
        co_return true;
    else
        co_return std::move(c->value);
}

}  // namespace detail

// Registers on the interrupt notification, then reads the running flag: already interrupted,
// the operation is never started. Otherwise races it (interrupt first). Interrupted ends with
// Interrupted; otherwise the operation's own result, whatever it is.
template <typename T>
boost::asio::awaitable<Interruptible<T>> until_interrupted(boost::asio::awaitable<T> op,
                                                           InterruptState state) {
    WakeAll::Channel ring(co_await boost::asio::this_coro::executor, 1);
    auto reg = state.register_waiter(ring);
    if (!state.is_running())
        co_return unexpected(Interrupted{});
    auto outcome = co_await detail::race_interrupt(reg, std::move(op));
    if (!outcome)
        co_return unexpected(Interrupted{});
    if constexpr (std::is_void_v<T>)
        co_return Interruptible<void>{};
    else
        co_return std::move(*outcome);
}

// Fails with Interrupted at once when the run is already interrupted (even for a zero delay);
// succeeds at once for a zero or negative delay; otherwise sleeps for `delay` raced against
// the interrupt, which wins a tie. Retry back-off, bandwidth pauses and host cooldowns all
// wait with it.
boost::asio::awaitable<Interruptible<void>> interruptible_sleep(
    std::chrono::steady_clock::duration delay, InterruptState state);

}  // namespace larkfetch
