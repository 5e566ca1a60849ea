#pragma once
// The body of one accepted answer, streamed into the open staging file: each chunk waited for
// under the per-chunk time limit and the interrupt, written whole, reported at most every
// 30 ms, and followed by the pause the bandwidth limit asks for.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "downloader/body_source.hpp"
#include "downloader/hash_pipe.hpp"
#include "downloader/run_context.hpp"
#include "downloader/transfer_stats.hpp"
#include "errors.hpp"

namespace larkfetch {

// Where an accepted answer's body goes, beside what the file's job says.
struct AcceptedBody {
    int fd = -1;  // the locked staging file; each chunk is written at its own offset
    std::uint64_t resume_offset = 0;
    std::optional<std::uint64_t> total;  // what the answer promises; never 0
    std::optional<std::string> host;     // of the address that answered
    HashPipe* hash = nullptr;            // fed every chunk written, when present
};

// Network errors (a silent gap, a failed body, a body that ends before the bytes it promised or
// runs past them, or than the job's expected size) may be retried by the caller; FileSystem
// errors (a write failure, an interruption) are final. Bytes past the end never reach the file.
boost::asio::awaitable<Result<TransferStats>> stream_body(BodySource& body,
                                                          const AcceptedBody& target,
                                                          const RunContext& run,
                                                          const FileJob& job);

// "Body ended after {} of {} bytes" for a file shorter than `expected`, "Body ran past {} bytes"
// for a longer one; nothing when it has that length or none is expected.
std::optional<AppError> length_error(std::uint64_t length, std::optional<std::uint64_t> expected);

}  // namespace larkfetch
