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
    int fd = -1;  // the locked staging file; each chunk is written at its own offset
    std::uint64_t resume_offset = 0;
    std::optional<std::uint64_t> total;  // what the answer promises; never 0
    // The length the file must end at instead, when it is all that can tell a wrong body.
    std::optional<std::uint64_t> expected_size;
    std::optional<std::string> label;  // host of the address that answered
    FileId file_id;
    HashPipe* hash = nullptr;  // fed every chunk written, when present
};

// Network errors (a silent gap, a failed body, a body that ends before the bytes it promised or
// runs past them) may be retried by the caller; FileSystem errors (a write failure, an
// interruption) are final. Bytes past the promised end never reach the file.
boost::asio::awaitable<Result<TransferStats>> stream_body(Response& response,
                                                          const StreamTarget& target,
                                                          const TransferContext& context);

// "Body ended after {} of {} bytes" for a file shorter than `expected`, "Body ran past {} bytes"
// for a longer one; nothing when it has that length or none is expected.
std::optional<AppError> length_error(std::uint64_t length, std::optional<std::uint64_t> expected);

}  // namespace larkfetch
