#include "downloader/hash_pipe.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace larkfetch {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kRun = HashPipe::kRunBytes;
constexpr std::size_t kBudget = HashPipe::kBudgetBytes;
constexpr std::size_t kHere = HashPipe::kHashHereBelow;

// Chunks of the given sizes, each of its own bytes, so that any reordering, loss or repeat
// changes the digest.
std::vector<std::string> chunks_of(const std::vector<std::size_t>& sizes) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string bytes(sizes[i], '\0');
        for (std::size_t j = 0; j < bytes.size(); ++j)
            bytes[j] = static_cast<char>('a' + (i * 7 + j) % 26);
        chunks.push_back(std::move(bytes));
    }
    return chunks;
}

std::uint64_t total_of(const std::vector<std::string>& chunks) {
    std::uint64_t total = 0;
    for (const std::string& c : chunks)
        total += c.size();
    return total;
}

// One hash of the concatenation.
std::string digest_of(const std::vector<std::string>& chunks) {
    std::string all;
    for (const std::string& c : chunks)
        all += c;
    StreamingMd5 md5;
    md5.update(all);
    return md5.take(all.size()).value_or("");
}

asio::awaitable<void> feed_all(HashPipe& pipe, const std::vector<std::string>& chunks,
                               std::size_t* fed) {
    for (const std::string& c : chunks) {
        auto feeding = pipe.feed(BodyChunk(c));
        co_await std::move(feeding);
        if (fed != nullptr)
            ++*fed;
    }
    auto draining = pipe.drain();
    co_await std::move(draining);
}

// Feeds the chunks and drains on a context of its own; the digest once drained.
std::optional<std::string> pipe_digest(const std::vector<std::string>& chunks,
                                       asio::any_io_executor pool) {
    auto digest = std::make_shared<StreamingMd5>();
    asio::io_context io;
    auto fed = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            HashPipe pipe(digest, pool);
            auto feeding = feed_all(pipe, chunks, nullptr);
            co_await std::move(feeding);
        },
        asio::use_future);
    io.run();
    fed.get();
    return digest->take(total_of(chunks));
}

// A writer and a pool that the test runs by hand, so that it can hold the hashing back and see
// how far the writer gets, and let the writer feed its chunks one at a time.
class HandRun {
  public:
    explicit HandRun(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {
        asio::co_spawn(
            io_,
            [this]() -> asio::awaitable<void> {
                HashPipe pipe(digest_, pool_.get_executor());
                for (std::size_t i = 0; i < chunks_.size(); ++i) {
                    while (i >= allowed_)
                        co_await gate_.async_receive(asio::use_awaitable);
                    auto feeding = pipe.feed(BodyChunk(chunks_[i]));
                    co_await std::move(feeding);
                    ++fed_;
                }
                auto draining = pipe.drain();
                co_await std::move(draining);
                drained_ = true;
            },
            asio::detached);
    }

    // From now on the writer feeds only the first `count` chunks (then waits to be allowed
    // more); all of them by default.
    void allow(std::size_t count) {
        allowed_ = count;
        (void)gate_.try_send(boost::system::error_code{});
    }
    // Runs the writer until it waits (a context that runs out of work stops; each round
    // starts it again).
    void run_writer() {
        for (int i = 0; i < 1000; ++i)
            round(io_);
    }
    // Runs the pool until it has nothing to do; how many times it was given work.
    std::size_t run_pool() {
        pool_.restart();
        return pool_.poll();
    }
    // Runs both until the writer has drained (bounded).
    void run_to_the_end() {
        allow(chunks_.size());
        for (int i = 0; i < 100000 && !drained_; ++i) {
            round(pool_);
            round(io_);
        }
    }

    std::size_t fed() const { return fed_; }
    bool drained() const { return drained_; }
    std::optional<std::string> digest() { return digest_->take(total_of(chunks_)); }
    std::string expected() const { return digest_of(chunks_); }

  private:
    static void round(asio::io_context& context) {
        context.restart();
        context.poll();
    }

    std::vector<std::string> chunks_;
    asio::io_context io_;
    asio::io_context pool_;  // runs nothing unless the test says so
    asio::experimental::channel<void(boost::system::error_code)> gate_{io_, 1};
    std::size_t allowed_ = std::numeric_limits<std::size_t>::max();
    std::shared_ptr<StreamingMd5> digest_ = std::make_shared<StreamingMd5>();
    std::size_t fed_ = 0;
    bool drained_ = false;
};

TEST(HashPipeTest, HashesEveryByteInTheOrderHandedOver) {
    // Around every threshold of the pipe, small pieces among big ones, empty ones, a first
    // chunk that is big and one that is small, and a chunk bigger than the budget.
    const std::vector<std::vector<std::size_t>> bodies = {
        {1, kRun, 3, kRun + 7, kRun * 2, 10, 0, kHere - 1, kHere, kRun - 1, 1},
        {kRun * 3 + 5, 16 * 1024, 16 * 1024, 1},
        {kBudget + 1, kHere},
        {0, 5, kBudget * 2, kRun},
    };
    for (const auto& sizes : bodies) {
        const std::vector<std::string> chunks = chunks_of(sizes);
        asio::thread_pool pool(2);
        EXPECT_EQ(pipe_digest(chunks, pool.get_executor()), digest_of(chunks));
        EXPECT_EQ(pipe_digest(chunks, {}), digest_of(chunks)) << "without a pool";
        pool.join();
    }
}

TEST(HashPipeTest, SmallPiecesAreGatheredIntoRunsBeforeTheyCrossThreads) {
    // A server that writes 16 KiB at a time, then odd sizes, a bigger piece and a tail.
    constexpr std::size_t kPiece = 16 * 1024;
    std::vector<std::size_t> sizes(kRun / kPiece * 3, kPiece);
    for (std::size_t i = 1; i < 200; ++i)
        sizes.push_back(i * 97 % 5000);
    sizes.push_back(kRun / 2);
    sizes.push_back(3);
    const std::vector<std::string> chunks = chunks_of(sizes);
    asio::thread_pool pool(2);
    EXPECT_EQ(pipe_digest(chunks, pool.get_executor()), digest_of(chunks));
    pool.join();

    // Fed one at a time, with the pool run after each: the pool gets work once per full
    // run, and the drain hands the tail over in one piece.
    constexpr std::size_t kPieces = kRun / kPiece * 3 + 5;
    HandRun run(chunks_of(std::vector<std::size_t>(kPieces, kPiece)));
    std::size_t hand_overs = 0;
    for (std::size_t i = 1; i < kPieces; ++i) {
        run.allow(i);
        run.run_writer();
        ASSERT_EQ(run.fed(), i);
        hand_overs += run.run_pool();
        EXPECT_EQ(hand_overs, i * kPiece / kRun) << "after " << i << " pieces";
    }
    run.allow(kPieces);  // the last piece, and the drain
    run.run_writer();
    EXPECT_FALSE(run.drained());  // five pieces are too many to hash here
    EXPECT_EQ(run.run_pool(), 1u);
    run.run_writer();
    EXPECT_TRUE(run.drained());
    EXPECT_EQ(run.digest(), run.expected());
}

TEST(HashPipeTest, TheDrainHashesTheGatheredTail) {
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
        bool hashed_by_the_caller;  // the drain completes with the pool held back
    };
    const std::vector<Case> cases = {
        {"a small body in one chunk", {kHere - 1}, true},
        {"a small body in pieces", {1000, 2000, 3000, kHere - 7000}, true},
        {"a body of one chunk too big to hash here", {kHere}, false},
        {"pieces that come to too much to hash here", {kHere / 2, kHere / 2}, false},
        {"a small tail after runs that are out", {kRun, kRun, 100, 200}, false},
        {"a tail after a run that is out", {kRun + 10, 20}, false},
        {"a first chunk too big to hash here, alone", {kRun * 2 + kRun / 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandRun run(chunks_of(c.sizes));
        run.run_writer();
        EXPECT_EQ(run.drained(), c.hashed_by_the_caller);
        run.run_to_the_end();
        ASSERT_TRUE(run.drained());
        EXPECT_EQ(run.digest(), run.expected());
    }
}

TEST(HashPipeTest, TheWriterWaitsOnceTheBudgetIsOutAndNotBefore) {
    // Chunks of one run each: run k is out once chunk k is fed (the first is kept until the
    // second comes, which hands both over).
    constexpr std::size_t kRunsInBudget = kBudget / kRun;
    static_assert(kRunsInBudget >= 2 && kBudget % kRun == 0);
    HandRun run(chunks_of(std::vector<std::size_t>(kRunsInBudget + 3, kRun)));
    run.run_writer();
    // Every chunk before the one that puts the whole budget out went through with nothing
    // hashed; that one waits, and so does the writer for as long as nothing is.
    EXPECT_EQ(run.fed(), kRunsInBudget - 1);
    run.run_writer();
    EXPECT_EQ(run.fed(), kRunsInBudget - 1);
    // The hashing catching up lets it go on to the end.
    run.run_to_the_end();
    EXPECT_TRUE(run.drained());
    EXPECT_EQ(run.fed(), kRunsInBudget + 3);
    EXPECT_EQ(run.digest(), run.expected());
}

TEST(HashPipeTest, AChunkBiggerThanTheBudgetPasses) {
    HandRun run(chunks_of({10, kBudget * 2 + 1, 10}));
    run.run_writer();
    EXPECT_EQ(run.fed(), 1u);  // the big one is out, and the writer waits for its hashing
    run.run_to_the_end();
    EXPECT_TRUE(run.drained());
    EXPECT_EQ(run.digest(), run.expected());
}

TEST(HashPipeTest, WithoutAPoolTheWriterHashesEveryChunkAndNeverWaits) {
    const std::vector<std::string> chunks = chunks_of({kBudget, kBudget, 5, kRun, kHere});
    auto digest = std::make_shared<StreamingMd5>();
    asio::io_context io;
    std::size_t fed = 0;
    bool drained = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            HashPipe pipe(digest, {});
            auto feeding = feed_all(pipe, chunks, &fed);
            co_await std::move(feeding);
            drained = true;
        },
        asio::detached);
    // One poll: no step of the writer waits for anything.
    io.poll();
    EXPECT_TRUE(drained);
    EXPECT_EQ(fed, chunks.size());
    EXPECT_EQ(digest->take(total_of(chunks)), digest_of(chunks));
}

}  // namespace
}  // namespace larkfetch
