#include "runtime/async_lock.hpp"

#include <boost/asio/this_coro.hpp>

namespace larkfetch {

namespace asio = boost::asio;

AsyncLock::Guard::~Guard() {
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
    // A free lock is taken without a registration.
    if (auto taken = try_lock())
        co_return std::move(*taken);
    for (;;) {
        auto reg = shared_->wake.register_waiter(co_await asio::this_coro::executor);
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->held) {
                shared_->held = true;
                co_return Guard(shared_);
            }
        }
        co_await reg.wait();
    }
}

}  // namespace larkfetch
