#include "downloader/hash_pipe.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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

// Rung by the pool once the bytes out have come down to what the waiting writer waits for.
using Doorbell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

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

    std::mutex mutex;
    std::size_t out = 0;                 // bytes handed over and not hashed yet
    std::optional<std::size_t> wake_at;  // the writer waits until `out` is at most this
    // Made on the writer's executor at its first wait and dropped with the pipe, so that it
    // goes with the writer's context, never after it; a job rings only while it is there.
    std::optional<Doorbell> doorbell;
    // Runs that were hashed, for the next ones: a pipe allocates no more of them than it has
    // out at once.
    std::vector<std::string> spare;
};

// The bytes of one hand-over: a gathered run, or a chunk that went as it was.
struct HashPipe::Job {
    std::string run;
    std::optional<BodyChunk> chunk;
    std::string_view bytes() const { return chunk ? chunk->view() : std::string_view(run); }
};

HashPipe::HashPipe(std::shared_ptr<StreamingMd5> digest, asio::any_io_executor pool)
    : shared_(std::make_shared<Shared>(std::move(digest), std::move(pool))) {}

HashPipe::~HashPipe() {
    std::lock_guard lock(shared_->mutex);
    shared_->doorbell.reset();
}

asio::awaitable<void> HashPipe::feed(BodyChunk chunk) {
    if (!shared_->strand) {
        shared_->digest->update(chunk.view());
        co_return;
    }
    if (chunk.empty())
        co_return;
    if (!first_ && run_.empty()) {
        first_ = std::move(chunk);
        co_return;
    }
    std::size_t out = 0;
    if (first_) {
        out = gather(first_->view());
        first_.reset();
    }
    out = std::max(out, gather(chunk.view()));
    { BodyChunk copied = std::move(chunk); }  // back to the receiver before any wait
    if (out >= kBudgetBytes) {
        auto settled = settle(kBudgetBytes / 2);
        co_await std::move(settled);
    }
}

asio::awaitable<void> HashPipe::drain() {
    // At most one of the two holds bytes: the first chunk is kept only while nothing is
    // gathered, and goes into the run when a second one comes.
    const std::string_view left = first_ ? first_->view() : std::string_view(run_);
    if (!left.empty()) {
        if (left.size() < kHashHereBelow && bytes_out() == 0) {
            shared_->digest->update(left);
        } else {
            Job job;
            if (first_)
                job.chunk = std::move(*first_);
            else
                job.run = std::exchange(run_, {});
            hand_over(std::move(job));
        }
    }
    first_.reset();
    run_.clear();
    auto settled = settle(0);
    co_await std::move(settled);
}

std::size_t HashPipe::gather(std::string_view bytes) {
    std::size_t out = 0;
    while (!bytes.empty()) {
        // A run that was hashed serves again; a new one grows as it fills, so that a small
        // body in a few pieces does not take a whole run.
        if (run_.empty() && run_.capacity() < kRunBytes) {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->spare.empty()) {
                run_ = std::move(shared_->spare.back());
                shared_->spare.pop_back();
            }
        }
        const std::size_t n = std::min(bytes.size(), kRunBytes - run_.size());
        run_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (run_.size() == kRunBytes) {
            Job job;
            job.run = std::exchange(run_, {});
            out = hand_over(std::move(job));
        }
    }
    return out;
}

std::size_t HashPipe::hand_over(Job job) {
    Shared& s = *shared_;
    const std::size_t n = job.bytes().size();
    std::size_t out;
    {
        std::lock_guard lock(s.mutex);
        out = s.out += n;
    }
    asio::post(*s.strand, [shared = shared_, job = std::move(job), n]() mutable {
        shared->digest->update(job.bytes());
        job.chunk.reset();  // a receiver's buffer goes back before the writer wakes
        job.run.clear();
        std::lock_guard lock(shared->mutex);
        shared->out -= n;
        if (job.run.capacity() > 0)
            shared->spare.push_back(std::move(job.run));
        if (shared->wake_at && shared->out <= *shared->wake_at && shared->doorbell) {
            shared->wake_at.reset();
            (void)shared->doorbell->try_send(boost::system::error_code{});
        }
    });
    return out;
}

std::size_t HashPipe::bytes_out() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->out;
}

asio::awaitable<void> HashPipe::settle(std::size_t bytes) {
    Shared& s = *shared_;
    const auto writer = co_await asio::this_coro::executor;
    // A ring left over from a wait that was given up may come first; the loop looks again.
    for (;;) {
        {
            std::lock_guard lock(s.mutex);
            if (s.out <= bytes)
                co_return;
            if (!s.doorbell)
                s.doorbell.emplace(writer, 1);
            s.wake_at = bytes;
        }
        auto [ec] = co_await s.doorbell->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec)
            throw boost::system::system_error(ec);
    }
}

}  // namespace larkfetch
