#pragma once
// Operations raced against the interrupt notification.
//
// The interrupt branch always wins: it is looked at before the operation starts, and when the
// operation and the interrupt complete together the result is "interrupted". The losing
// branch is cancelled through Asio's per-operation cancellation and awaited until it has
// ended, so every operation raced here must honour cancellation promptly.
//
// The race ends with whichever branch ends first. The operation is wrapped so that whatever it
// does, including throwing, ends the race; an exception is rethrown to the caller once the
// race is over. The race runs on a strand (the caller's, or one of its own), so its two
// branches never run at the same time, whatever executor the caller is on.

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

}  // namespace detail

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
    auto strand = detail::race_strand(co_await boost::asio::this_coro::executor);
    std::optional<detail::Captured<T>> c = co_await boost::asio::co_spawn(
        strand, detail::race_body(reg, std::move(op)), boost::asio::use_awaitable);
    if (!c)
        co_return RaceResult<T>{};
    if (c->error)
        std::rethrow_exception(c->error);
    if constexpr (std::is_void_v<T>)
        co_return true;
    else
        co_return std::move(c->value);
}

// Registers on the interrupt notification, then reads the running flag: already interrupted,
// the operation is never started. Otherwise races it (interrupt first). Interrupted ends with
// Interrupted; otherwise the operation's own result, whatever it is.
template <typename T>
boost::asio::awaitable<Interruptible<T>> until_interrupted(boost::asio::awaitable<T> op,
                                                           InterruptState state) {
    auto reg = state.register_waiter(co_await boost::asio::this_coro::executor);
    if (!state.is_running())
        co_return unexpected(Interrupted{});
    auto outcome = co_await race_interrupt(reg, std::move(op));
    if (!outcome)
        co_return unexpected(Interrupted{});
    if constexpr (std::is_void_v<T>)
        co_return Interruptible<void>{};
    else
        co_return std::move(*outcome);
}

}  // namespace larkfetch
