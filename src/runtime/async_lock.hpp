#pragma once
// An asynchronous lock: waiting for it suspends the coroutine instead of blocking a thread.
// Meant for a few waiters (a waiter that loses a hand-over simply waits again).

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runtime/wake_all.hpp"

namespace larkfetch {

class AsyncLock {
    struct Shared {
        std::mutex mutex;
        bool held = false;
        WakeAll wake;
    };

  public:
    // Holds the lock until dropped.
    class Guard {
      public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

      private:
        friend class AsyncLock;
        explicit Guard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    AsyncLock() : shared_(std::make_shared<Shared>()) {}

    // Waits until the lock is free and takes it. Cancelling the wait takes nothing.
    boost::asio::awaitable<Guard> lock();
    // Takes the lock when it is free, without waiting.
    std::optional<Guard> try_lock();

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace larkfetch
