#pragma once
// A wake-all notification that stores no permit, for waits that must end when something
// changes (the user interrupted the run, scheduler capacity was freed, an event arrived).
//
// The protocol that makes it race-free: register first, then look at the state the
// notification guards, and only then await the registration. A registration is completed by
// every `notify_all` issued after it was taken, even one issued before it is awaited, so a
// change that lands between "look" and "await" is never missed. A registration taken after
// a `notify_all` is not completed by it; that is why the state is looked at after registering.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>

namespace larkfetch {

class WakeAll {
    struct Shared;

  public:
    // What a registration rings: a channel of one message, owned by the waiter. Several
    // registrations may ring one channel (the interrupt and a release of capacity, say), and
    // other things may ring it too (the network thread's doorbell), so that one wait on the
    // channel serves them all without a race.
    using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    // One registered wait. Completed at most once; dropping it unregisters it. It costs no
    // allocation: it is linked into the notification where it lives, and relinked when moved
    // (it must not be moved while it is awaited).
    class Registration {
      public:
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&&) = delete;
        Registration(const Registration&) = delete;
        ~Registration();

        // True once a notify_all has reached this registration.
        bool fired() const;

        // Completes when the registration has fired (at once when it already has), or when
        // anything else rang its channel. Honours per-operation cancellation: a cancelled
        // wait ends with an operation_aborted exception, so it can be the losing branch of a
        // race.
        boost::asio::awaitable<void> wait();
        // The same wait for the losing branch of a race: true once rung, false when the wait
        // was cancelled. No exception is thrown and caught for every race lost.
        boost::asio::awaitable<bool> wait_or_cancelled();

      private:
        friend class WakeAll;
        struct Slot {
            Channel* channel = nullptr;
            std::atomic<bool> fired{false};
        };
        Registration(std::shared_ptr<Shared> shared, Channel& channel);
        // The wake-up (no error), or the error that ended the wait.
        boost::asio::awaitable<boost::system::error_code> receive();

        std::shared_ptr<Shared> shared_;  // null once moved from
        Slot slot_;
    };

    WakeAll();

    // Registers a wait that rings `channel`, which must outlive the registration (declare the
    // channel first). The waiter awaits the registration, or the channel itself.
    Registration register_waiter(Channel& channel);

    // Completes every registration taken so far. Safe from any thread, including one that
    // belongs to no runtime; each waiter resumes on its own executor, never inside this call.
    void notify_all();

    // Number of live registrations (for tests and diagnostics).
    std::size_t registered() const;

  private:
    std::shared_ptr<Shared> shared_;
};

// The protocol above around a look that takes what it waits for: `take` returns it (in a
// std::optional) or nothing yet. The first look needs no registration; after it, each look
// follows a registration, so a change between that look and the wait is never missed.
template <typename Take>
boost::asio::awaitable<typename std::invoke_result_t<Take&>::value_type> take_when_ready(
    WakeAll& wake, Take take) {
    if (auto ready = take())
        co_return std::move(*ready);
    const auto executor = co_await boost::asio::this_coro::executor;
    for (;;) {
        WakeAll::Channel ring(executor, 1);
        auto registration = wake.register_waiter(ring);
        if (auto ready = take())
            co_return std::move(*ready);
        co_await registration.wait();
    }
}

// The same for a condition that, once true, is all the waiter needs.
template <typename Condition>
boost::asio::awaitable<void> wait_until(WakeAll& wake, Condition done) {
    auto waited = take_when_ready(
        wake, [&done]() { return done() ? std::optional<bool>(true) : std::nullopt; });
    co_await std::move(waited);
}

}  // namespace larkfetch
