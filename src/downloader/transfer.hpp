#pragma once
// One file's transfer into its staging file: host cooldown, range resume from what is on disk,
// the request and its redirects (redirected_get), the judgement of the answer against the staging
// file, the single repair of a staging file the answer contradicts, and retries of passing
// failures through the shared retry loop. An accepted body goes to the body stream. Verification
// and the rename are the caller's.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "downloader/run_context.hpp"
#include "downloader/transfer_stats.hpp"
#include "errors.hpp"
#include "platform/fs.hpp"

namespace larkfetch {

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

// `staging` receives the staging file, open and locked, the first time the transfer opens it
// (see open_part_file); the caller holds it until the staging file is renamed. The transfer's
// lines go to the job's logger.
boost::asio::awaitable<Result<TransferStats>> transfer_file(const RunContext& run,
                                                            const FileJob& job, UniqueFd& staging);

}  // namespace larkfetch
