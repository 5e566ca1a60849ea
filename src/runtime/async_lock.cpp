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

asio::awaitable<AsyncLock::Guard> AsyncLock::lock() {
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
