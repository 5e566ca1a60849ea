#pragma once
// What a transfer, and the body stream inside it, tells its caller about the staging file it
// left behind.

#include <chrono>
#include <cstdint>
#include <optional>

#include "downloader/md5.hpp"

namespace larkfetch {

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

}  // namespace larkfetch
