#pragma once
// MD5 digests of files below a destination root: the blocking computation, its run on the
// blocking pool with progress events, and the verdict against the metadata's digest.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <openssl/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "downloader/fs_safety.hpp"
#include "downloader/progress.hpp"
#include "runtime/event_channel.hpp"
#include "runtime/interrupt.hpp"

namespace larkfetch {

// Files are read in chunks of this size, straight into one fixed buffer.
inline constexpr std::size_t kHashChunkSize = 8192;

// Where HashProgress events of one file go.
struct HashProgressTarget {
    ProgressSender sender;
    FileId file_id;
};

// The digest (32 lower-case hexadecimal digits) of a regular file below the canonical root.
// The running flag is read after every non-empty chunk; once it is clear the call fails with
// "Hash calculation interrupted by signal" (cause Interruption) and no partial digest. With a
// target, HashProgress is sent at the start, at most every 30 ms, and once at the end.
SafePathResult<std::string> md5_file_under_root(const std::string& root, std::string_view relative,
                                                const InterruptState& running,
                                                const HashProgressTarget* progress);

// The same for a root that is not canonical yet, without events and without the cause.
Result<std::string> md5_file(std::string_view root, std::string_view relative,
                             const InterruptState& running);

// Runs md5_file_under_root on the blocking pool and waits for it without blocking the calling
// task. A job that ends by an exception is "MD5 hashing task failed: {}" (cause SystemError).
boost::asio::awaitable<SafePathResult<std::string>> hash_file_md5(
    boost::asio::any_io_executor pool, std::string root, std::string relative,
    InterruptState running, std::optional<HashProgressTarget> progress);

// The digest of a staging file computed from the bytes written to it, as they are written,
// from its first byte on. The transfer keeps one only for an attempt that writes the whole file
// from byte 0 while it holds the staging file's lock; a file resumed from what an earlier
// attempt or run left is read back from disk instead.
class StreamingMd5 {
  public:
    StreamingMd5();

    // Bytes that were written, whole, right after the ones seen before.
    void update(std::string_view bytes);
    // The digest (32 lower-case hexadecimal digits) when it has seen exactly `length` bytes;
    // handed out once.
    std::optional<std::string> take(std::uint64_t length);

  private:
    struct FreeContext {
        void operator()(EVP_MD_CTX* ctx) const;
    };
    std::unique_ptr<EVP_MD_CTX, FreeContext> ctx_;
    std::uint64_t seen_ = 0;
    bool valid_ = true;
};

// A digest of a staging file that the transfer computed while writing it, and the file's length.
struct ReceivedMd5 {
    std::string digest;
    std::uint64_t length = 0;
};

// The verdict on a file against the metadata's digest.
struct Md5Verdict {
    struct Match {
        bool operator==(const Match&) const = default;
    };
    struct NoMd5 {
        bool operator==(const NoMd5&) const = default;
    };
    struct Mismatch {
        std::string actual;    // 32 lower-case hexadecimal digits
        std::string expected;  // as the metadata spells it
        bool operator==(const Mismatch&) const = default;
    };
    std::variant<Match, NoMd5, Mismatch> value;
    bool operator==(const Md5Verdict&) const = default;
};

// No expected digest: NoMd5 at once, the file untouched. Otherwise a FileStatus (VerifyMd5)
// event, the hash on the pool, and an exact comparison: no trimming, no case folding. A
// received digest that matches stands in for the hash (with the same events: HashProgress at 0
// and at the length); one that does not match proves nothing, and the file is hashed.
boost::asio::awaitable<Result<Md5Verdict>> verify_file_md5(
    boost::asio::any_io_executor pool, std::optional<std::string> expected_md5,
    const ProgressSender* sender, FileId file_id, std::string root, std::string relative,
    const InterruptState& interrupt, std::optional<ReceivedMd5> received = std::nullopt);

namespace detail {
// The pool side of hash_file_md5, for any job.
boost::asio::awaitable<SafePathResult<std::string>> run_hash_job(
    boost::asio::any_io_executor pool, std::function<SafePathResult<std::string>()> job);
}  // namespace detail

}  // namespace larkfetch
