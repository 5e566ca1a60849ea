#include "runtime/blocking_pool.hpp"

#include <system_error>

namespace larkfetch {

BlockingPool::BlockingPool(std::size_t limit, boost::asio::any_io_executor fallback, Spawner spawn)
    : fallback_(std::move(fallback)), spawn_(std::move(spawn)), limit_(limit) {
    // Room for every thread now, so that keeping a started thread cannot fail.
    threads_.reserve(limit_);
}

BlockingPool::~BlockingPool() {
    stop();
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t BlockingPool::busy() const {
    std::lock_guard lock(mutex_);
    return jobs_;
}

BlockingPool::Spawner BlockingPool::default_spawner() {
    return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

bool BlockingPool::admit() {
    std::lock_guard lock(mutex_);
    if (stopped_)
        return true;  // queued on the stopped pool, and so dropped
    ++jobs_;
    if (jobs_ <= threads_.size() || threads_.size() >= limit_)
        return true;
    try {
        threads_.push_back(spawn_([this] { pool_.attach(); }));
    } catch (const std::system_error&) {
        if (threads_.empty()) {
            --jobs_;
            return false;
        }
    }
    return true;
}

void BlockingPool::finished() {
    std::lock_guard lock(mutex_);
    --jobs_;
}

void BlockingPool::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
    }
    // No thread is started once `stopped_` is set, so the list stays as it is.
    pool_.stop();
    for (std::thread& t : threads_)
        t.join();
}

}  // namespace larkfetch
