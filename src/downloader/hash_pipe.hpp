#pragma once
// The digest of a body computed beside its writing: the bytes, once written, go to the
// blocking pool to be hashed while the next ones are received and written, so that a fast link
// is held back neither by the hashing nor by the writes. Bytes are hashed in the order they
// were handed over.
//
// The writer may run ahead of the hashing by a budget of bytes, not of chunks: a hiccup on one
// side (a slow write, the hashing thread preempted) is then absorbed by the other going on,
// where a window of a few chunks made them take turns. Once the budget is out the writer waits
// until half of it is hashed, so that it is woken once per half budget rather than per chunk.
//
// The bytes are copied into runs of the pipe's own, and the receiver's buffer goes back to it
// as soon as its chunk is copied: the receiver keeps only a few spare buffers, so a budget of
// its chunks held here would have it allocate (and fault in) fresh ones each time the hashing
// caught up. Small chunks are thereby gathered: a run crosses threads once it is full, however
// small the pieces a server writes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "downloader/md5.hpp"
#include "net/http_client.hpp"

namespace larkfetch {

class HashPipe {
  public:
    // Bytes handed over and not yet hashed at which the writer waits (until half are hashed).
    // A chunk bigger than the budget still passes: the writer then waits for it alone.
    static constexpr std::size_t kBudgetBytes = 8 * 1024 * 1024;
    // Bytes one hand-over carries: the chunks are gathered into runs of this size.
    static constexpr std::size_t kRunBytes = 512 * 1024;
    // What is left at the drain, below this size and with nothing out, is hashed by the caller:
    // a hop to the pool would cost more than the hash. A body's first chunk is kept as it is
    // until a second one comes, so that a small body is never copied.
    static constexpr std::size_t kHashHereBelow = 64 * 1024;

    // Feeds `digest`. Without a pool (a null executor) every chunk is hashed by the caller.
    HashPipe(std::shared_ptr<StreamingMd5> digest, boost::asio::any_io_executor pool);
    HashPipe(const HashPipe&) = delete;
    HashPipe& operator=(const HashPipe&) = delete;
    // Bytes still on the pool are hashed there; bytes not handed over yet are dropped.
    ~HashPipe();

    // A chunk that was written whole, right after the ones fed before. One writer feeds a
    // pipe, one chunk at a time.
    boost::asio::awaitable<void> feed(BodyChunk chunk);
    // Hashes what is left and completes when every byte fed has been hashed; the digest may
    // then be used.
    boost::asio::awaitable<void> drain();

  private:
    struct Shared;
    struct Job;
    // Copies `bytes` into the runs, handing each run over as it fills; the bytes out after.
    std::size_t gather(std::string_view bytes);
    // Hands `job` to the pool; the bytes out with it.
    std::size_t hand_over(Job job);
    std::size_t bytes_out() const;
    // Waits until at most `bytes` are out.
    boost::asio::awaitable<void> settle(std::size_t bytes);

    std::shared_ptr<Shared> shared_;
    std::optional<BodyChunk> first_;  // a chunk kept while nothing is gathered
    std::string run_;                 // bytes gathered and not handed over yet
};

}  // namespace larkfetch
