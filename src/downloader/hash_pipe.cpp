#include "downloader/hash_pipe.hpp"

#include <atomic>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/wake_all.hpp"

namespace larkfetch {

namespace asio = boost::asio;

// Shared with the jobs on the pool, which may outlive the pipe when its task is torn down.
struct HashPipe::Shared {
    Shared(std::shared_ptr<StreamingMd5> d, asio::any_io_executor pool) : digest(std::move(d)) {
        if (pool)
            strand.emplace(asio::make_strand(std::move(pool)));
    }
    std::shared_ptr<StreamingMd5> digest;  // touched by one job at a time, or by the caller
                                           // while nothing is in flight
    std::optional<asio::strand<asio::any_io_executor>> strand;  // none: no pool
    std::atomic<std::size_t> in_flight{0};
    WakeAll hashed;
};

HashPipe::HashPipe(std::shared_ptr<StreamingMd5> digest, asio::any_io_executor pool)
    : shared_(std::make_shared<Shared>(std::move(digest), std::move(pool))) {}

asio::awaitable<void> HashPipe::feed(BodyChunk chunk) {
    Shared& s = *shared_;
    if (!s.strand || (chunk.size() < kHashHereBelow && s.in_flight.load() == 0)) {
        s.digest->update(chunk.view());
        co_return;
    }
    s.in_flight.fetch_add(1);
    asio::post(*s.strand, [shared = shared_, chunk = std::move(chunk)]() mutable {
        shared->digest->update(chunk.view());
        { BodyChunk done = std::move(chunk); }  // its buffer goes back before the writer wakes
        shared->in_flight.fetch_sub(1);
        shared->hashed.notify_all();
    });
    auto waited = wait_until_at_most(kMaxBehind);
    co_await std::move(waited);
}

asio::awaitable<void> HashPipe::drain() {
    auto waited = wait_until_at_most(0);
    co_await std::move(waited);
}

asio::awaitable<void> HashPipe::wait_until_at_most(std::size_t behind) {
    Shared& s = *shared_;
    auto waited = wait_until(s.hashed, [&s, behind] { return s.in_flight.load() <= behind; });
    co_await std::move(waited);
}

}  // namespace larkfetch
