#pragma once
// The body of one accepted answer, streamed into the open staging file: each chunk waited for
// under the per-chunk time limit and the interrupt, written whole, reported at most every
// 30 ms, and followed by the pause the bandwidth limit asks for.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "downloader/hash_pipe.hpp"
#include "downloader/transfer.hpp"
#include "platform/fs.hpp"

namespace larkfetch {

struct StreamTarget {
    int fd = -1;  // the staging file, truncated or positioned at its end
    std::uint64_t resume_offset = 0;
    std::optional<std::uint64_t> total;  // never 0
    std::optional<std::string> label;    // host of the address that answered
    FileId file_id;
    HashPipe* hash = nullptr;  // fed every chunk written, when present
};

// Network errors (a silent gap, a failed body, a body that ends before the bytes it promised)
// may be retried by the caller; FileSystem errors (a write failure, an interruption) are final.
boost::asio::awaitable<Result<TransferStats>> stream_body(Response& response,
                                                          const StreamTarget& target,
                                                          const TransferContext& context);

// "Body ended after {} of {} bytes"
AppError short_body_error(std::uint64_t position, std::uint64_t total);

}  // namespace larkfetch
