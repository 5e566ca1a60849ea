#include "downloader/hash_pipe.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace larkfetch {
namespace {

namespace asio = boost::asio;

// Chunks of every size around the pipe's threshold, each of its own bytes, so that any
// reordering changes the digest.
std::vector<std::string> mixed_chunks() {
    const std::size_t big = HashPipe::kHashHereBelow;
    const std::vector<std::size_t> sizes = {1, big, 3, big + 7, big * 2, 10, 0, big - 1, big};
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string bytes(sizes[i], '\0');
        for (std::size_t j = 0; j < bytes.size(); ++j)
            bytes[j] = static_cast<char>('a' + (i * 7 + j) % 26);
        chunks.push_back(std::move(bytes));
    }
    return chunks;
}

std::string digest_of(const std::vector<std::string>& chunks) {
    StreamingMd5 md5;
    std::uint64_t total = 0;
    for (const std::string& c : chunks) {
        md5.update(c);
        total += c.size();
    }
    return md5.take(total).value_or("");
}

TEST(HashPipeTest, HashesEveryChunkInTheOrderHandedOver) {
    const std::vector<std::string> chunks = mixed_chunks();
    std::uint64_t total = 0;
    for (const std::string& c : chunks)
        total += c.size();
    for (const bool with_pool : {true, false}) {
        SCOPED_TRACE(with_pool ? "on a pool" : "without a pool");
        asio::thread_pool pool(2);
        auto digest = std::make_shared<StreamingMd5>();
        asio::io_context io;
        auto fed = asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                HashPipe pipe(digest, with_pool ? asio::any_io_executor(pool.get_executor())
                                                : asio::any_io_executor());
                for (const std::string& c : chunks) {
                    auto feeding = pipe.feed(BodyChunk(c));
                    co_await std::move(feeding);
                }
                auto draining = pipe.drain();
                co_await std::move(draining);
            },
            asio::use_future);
        io.run();
        fed.get();
        EXPECT_EQ(digest->take(total), digest_of(chunks));
        pool.join();
    }
}

TEST(HashPipeTest, TheWriterWaitsWhenTheHashingFallsBehind) {
    const std::size_t count = HashPipe::kMaxBehind + 3;
    std::vector<std::string> chunks(count, std::string(HashPipe::kHashHereBelow, 'x'));
    // A pool that runs nothing until the test lets it: the hashing makes no progress.
    asio::io_context pool;
    auto digest = std::make_shared<StreamingMd5>();
    asio::io_context io;
    std::size_t handed_over = 0;
    bool drained = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            HashPipe pipe(digest, pool.get_executor());
            for (const std::string& c : chunks) {
                auto feeding = pipe.feed(BodyChunk(c));
                co_await std::move(feeding);
                ++handed_over;
            }
            auto draining = pipe.drain();
            co_await std::move(draining);
            drained = true;
        },
        asio::detached);
    // A context that runs out of work stops; each round starts it again.
    auto round = [](asio::io_context& context) {
        context.restart();
        context.poll();
    };
    for (int i = 0; i < 1000; ++i)
        round(io);
    EXPECT_LE(handed_over, HashPipe::kMaxBehind);
    EXPECT_LT(handed_over, count);
    // Once the hashing runs, the writer goes on to the end.
    for (int i = 0; i < 100000 && !drained; ++i) {
        round(pool);
        round(io);
    }
    EXPECT_TRUE(drained);
    EXPECT_EQ(handed_over, count);
    EXPECT_EQ(digest->take(count * HashPipe::kHashHereBelow), digest_of(chunks));
}

}  // namespace
}  // namespace larkfetch
