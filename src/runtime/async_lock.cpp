/*
 * Keeps a held flag under a briefly locked mutex; dropping a guard clears the flag and wakes the
 * waiters, which compete again through try_lock().
 */
#include "runtime/async_lock.hpp"

namespace larkfetch {

namespace asio = boost::asio;

AsyncLock::Guard::~Guard() {
    // A moved-from guard is null here and must not release the lock.
    if (!shared_)
        return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->held = false;
    }
    shared_->wake.notify_all();
}

std::optional<AsyncLock::Guard> AsyncLock::try_lock() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->held)
        return std::nullopt;
    shared_->held = true;
    return Guard(shared_);
}

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
    auto taken = take_when_ready(shared_->wake, [this] { return try_lock(); });
    co_return co_await std::move(taken);
}

}  // namespace larkfetch
