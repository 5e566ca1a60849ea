#pragma once
// The digest of a body computed beside its writing: each chunk, once written, goes to the
// blocking pool to be hashed while the next one is received and written, so that a fast link
// is held back neither by the hashing nor by the writes. Chunks are hashed in the order they
// were handed over. Small chunks are hashed at once when nothing is waiting: a hop to the pool
// would cost more than the hash.
//
// The pool answers each chunk it has hashed on a bounded channel; the writer counts the
// answers back, and waits for one when too many chunks are out.

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "downloader/md5.hpp"
#include "net/http_client.hpp"

namespace larkfetch {

class HashPipe {
  public:
    // Chunks handed over at most this far ahead of the hashing; the writer waits beyond.
    static constexpr std::size_t kMaxBehind = 4;
    // Chunks below this size are hashed by the caller when nothing is waiting.
    static constexpr std::size_t kHashHereBelow = 64 * 1024;

    // Feeds `digest`. Without a pool (a null executor) every chunk is hashed by the caller.
    HashPipe(std::shared_ptr<StreamingMd5> digest, boost::asio::any_io_executor pool);
    HashPipe(const HashPipe&) = delete;
    HashPipe& operator=(const HashPipe&) = delete;
    // Chunks still on the pool are hashed there and their answers dropped.
    ~HashPipe();

    // A chunk that was written whole, right after the ones handed over before. One writer
    // feeds a pipe, one chunk at a time.
    boost::asio::awaitable<void> feed(BodyChunk chunk);
    // Completes when every chunk handed over has been hashed; the digest may then be used.
    boost::asio::awaitable<void> drain();

  private:
    struct Shared;
    // Counts back the answers that are there already.
    void count_back_ready();
    // Counts back answers, waiting for them, until at most `behind` chunks are out.
    boost::asio::awaitable<void> count_back_to(std::size_t behind);

    std::shared_ptr<Shared> shared_;
    std::size_t out_ = 0;  // chunks handed over and not yet counted back; the writer's own
};

}  // namespace larkfetch
