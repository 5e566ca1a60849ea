#pragma once
// One file's transfer into its staging file: host cooldown, range resume from what is on disk,
// the request with its own redirect following, the judgement of the answer against the staging
// file, the single repair of a staging file the answer contradicts, and retries of passing
// failures through the shared retry loop. Verification and the rename are the caller's.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "cookie.hpp"
#include "downloader/limiter.hpp"
#include "downloader/md5.hpp"
#include "downloader/progress.hpp"
#include "downloader/records.hpp"
#include "downloader/scheduler.hpp"
#include "errors.hpp"
#include "net/http_client.hpp"
#include "platform/fs.hpp"
#include "platform/logger.hpp"
#include "runtime/event_channel.hpp"
#include "runtime/interrupt.hpp"

namespace larkfetch {

// The run's shared handles a transfer may use; each may be absent.
struct TransferHandles {
    std::shared_ptr<SharedRateLimiter> limiter;
    std::shared_ptr<SchedulerState> scheduler;
    const ProgressSender* events = nullptr;
};

struct TransferStats {
    // Length of the staging file when the transfer ended.
    std::uint64_t bytes = 0;
    // From the start of the last attempt's body to its end; zero when no body was read.
    std::chrono::nanoseconds elapsed{0};
    // True only when this transfer itself checked the complete staging file and it matched.
    bool md5_verified = false;
    // With an expected digest: the staging file's digest computed while it was written, when
    // the last attempt wrote all of it from byte 0 under the staging file's lock.
    std::optional<ReceivedMd5> received_md5;
};

// What an accepted answer means for the staging file of length L.
struct ResponseOutcome {
    // The body is the whole file: the staging file is written afresh from 0.
    struct Full {
        std::optional<std::uint64_t> total;
        bool operator==(const Full&) const = default;
    };
    // The body continues the staging file at L.
    struct Append {
        std::optional<std::uint64_t> total;
        bool operator==(const Append&) const = default;
    };
    // The server refuses the range at L and the staging file may be complete already.
    struct CompletePartial {
        bool operator==(const CompletePartial&) const = default;
    };
    // The answer does not fit the staging file: drop it and ask again from the start.
    struct InvalidRange {
        bool operator==(const InvalidRange&) const = default;
    };
    using Value = std::variant<Full, Append, CompletePartial, InvalidRange>;
    Value value;
    bool operator==(const ResponseOutcome&) const = default;
};

// Judges a non-redirect, non-retryable answer: its status, its Content-Range text (none when
// missing or not visible ASCII) and its announced body length, against the staging file's
// length L and whether a digest is known. Statuses other than 200, 206 and 416 are errors.
Result<ResponseOutcome> classify_response(std::uint16_t status,
                                          std::optional<std::string_view> content_range,
                                          std::optional<std::uint64_t> content_length,
                                          std::uint64_t staged, bool md5_known,
                                          bool cookies_supplied);

// Everything one transfer reads besides the client.
struct TransferRequest {
    std::string url;           // the file's download address
    std::string root;          // the output root
    std::string local_path;    // relative to the root; named in an MD5 error
    std::string staging_path;  // local_path plus ".part"
    std::optional<std::string> expected_md5;
    // The length the staging file must end at, when nothing else can tell a wrong body: the
    // metadata's size of a file that has no digest.
    std::optional<std::uint64_t> expected_size;
    FileId file_id;
};

struct TransferContext {
    InterruptState interrupt;
    const CookieSource* cookies = nullptr;
    DownloadConfig config;
    TransferHandles handles;
    VerboseLogger logger;
    boost::asio::any_io_executor hash_pool;  // where the staging file is hashed
};

// `staging` receives the staging file, open and locked, the first time the transfer opens it
// (see open_part_file); the caller holds it until the staging file is renamed.
boost::asio::awaitable<Result<TransferStats>> transfer_file(const HttpClient& client,
                                                            const TransferRequest& request,
                                                            const TransferContext& context,
                                                            UniqueFd& staging);

}  // namespace larkfetch
