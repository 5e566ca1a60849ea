#include "downloader/hash_pipe.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace larkfetch {

namespace asio = boost::asio;

namespace {

// One message per chunk hashed. It holds every answer that can be outstanding (the writer
// hands one chunk over beyond kMaxBehind before it waits), so an answer is never refused.
using Answers = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
constexpr std::size_t kAnswerRoom = HashPipe::kMaxBehind + 1;

}  // namespace

// Shared with the jobs on the pool, which may outlive the pipe when its task is torn down.
struct HashPipe::Shared {
    Shared(std::shared_ptr<StreamingMd5> d, asio::any_io_executor pool) : digest(std::move(d)) {
        if (pool)
            strand.emplace(asio::make_strand(std::move(pool)));
    }
    std::shared_ptr<StreamingMd5> digest;  // touched by one job at a time, or by the caller
                                           // while nothing is out
    std::optional<asio::strand<asio::any_io_executor>> strand;  // none: no pool
    // Made on the writer's executor at the first hand-over and dropped with the pipe, so
    // that it goes with the writer's context, never after it; a job answers only while it
    // is there.
    std::mutex mutex;
    std::optional<Answers> answers;
};

HashPipe::HashPipe(std::shared_ptr<StreamingMd5> digest, asio::any_io_executor pool)
    : shared_(std::make_shared<Shared>(std::move(digest), std::move(pool))) {}

HashPipe::~HashPipe() {
    std::lock_guard lock(shared_->mutex);
    shared_->answers.reset();
}

asio::awaitable<void> HashPipe::feed(BodyChunk chunk) {
    Shared& s = *shared_;
    if (out_ > 0 && chunk.size() < kHashHereBelow)
        count_back_ready();
    if (!s.strand || (chunk.size() < kHashHereBelow && out_ == 0)) {
        s.digest->update(chunk.view());
        co_return;
    }
    if (!s.answers) {
        const auto writer = co_await asio::this_coro::executor;
        std::lock_guard lock(s.mutex);
        s.answers.emplace(writer, kAnswerRoom);
    }
    ++out_;
    asio::post(*s.strand, [shared = shared_, chunk = std::move(chunk)]() mutable {
        shared->digest->update(chunk.view());
        { BodyChunk done = std::move(chunk); }  // its buffer goes back before the writer wakes
        std::lock_guard lock(shared->mutex);
        if (shared->answers)
            (void)shared->answers->try_send(boost::system::error_code{});
    });
    if (out_ > kMaxBehind) {
        auto counted = count_back_to(kMaxBehind);
        co_await std::move(counted);
    }
}

asio::awaitable<void> HashPipe::drain() {
    auto counted = count_back_to(0);
    co_await std::move(counted);
}

void HashPipe::count_back_ready() {
    while (out_ > 0 && shared_->answers->try_receive([](boost::system::error_code) {}))
        --out_;
}

asio::awaitable<void> HashPipe::count_back_to(std::size_t behind) {
    while (out_ > behind) {
        Answers& answers = *shared_->answers;
        if (!answers.try_receive([](boost::system::error_code) {})) {
            auto [ec] = co_await answers.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec)
                throw boost::system::system_error(ec);
        }
        --out_;
    }
}

}  // namespace larkfetch
