#pragma once
// Progress events: the one-way stream of facts from the download engine to the display.
// No event carries terminal text; the display derives everything it shows from them.
// The events and the small types they carry (progress_types.hpp) sit below the domain, which
// sends them, and include nothing of it: a renderer that reads them takes in no engine header.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "downloader/progress_types.hpp"

namespace larkfetch {

template <typename T>
class EventSender;
template <typename T>
class EventReceiver;

// The phase byte of a FileStatus event.
enum class FilePhase : std::uint8_t {
    Transfer = 0,   // a response accepted, body written from the start
    Resume = 1,     // a response that continues the staging file
    Redirect = 2,   // following a redirect
    VerifyMd5 = 3,  // hashing a final or staging file
    RetryWait = 4,  // waiting to retry after a 429 or 503 answer
};

// How a file ended, as the display is told.
struct FinishOutcome {
    struct Completed {
        std::chrono::nanoseconds elapsed{0};
        std::uint64_t bytes = 0;
        bool md5_verified = false;
        bool operator==(const Completed&) const = default;
    };
    struct Skipped {
        std::uint64_t bytes = 0;
        bool no_md5 = false;
        bool operator==(const Skipped&) const = default;
    };
    struct Md5Mismatch {
        std::string got;       // 32 lower-case hexadecimal digits
        std::string expected;  // as the metadata spells it
        bool operator==(const Md5Mismatch&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    using Value = std::variant<Completed, Skipped, Md5Mismatch, Failed>;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> FinishOutcome(T&& v) : value(std::forward<T>(v)) {}

    Value value;
    bool operator==(const FinishOutcome&) const = default;
};

struct ProgressEvent {
    // Built by the UI state from its start configuration; never sent on the channel.
    struct Plan {
        std::vector<QueueItem> queue;
        std::string destination;
        bool operator==(const Plan&) const = default;
    };
    struct SchedulerStatus {
        SchedulerSnapshot snapshot;
        bool operator==(const SchedulerStatus&) const = default;
    };
    struct FileStarted {
        std::optional<std::uint64_t> size;
        std::string name;  // local path, the same text as its QueueItem's name
        std::optional<std::string> host;
        FileId file_id{};        // index in the download plan
        std::uint64_t cost = 0;  // capacity units it was admitted with
        bool operator==(const FileStarted&) const = default;
    };
    // Only RetryWait carries `retry_wait` and `attempt` (retry number from 1, retry limit).
    struct FileStatus {
        std::optional<std::string> label;
        std::optional<std::chrono::nanoseconds> retry_wait;
        FileId file_id{};
        std::optional<std::pair<std::uint32_t, std::uint32_t>> attempt;
        FilePhase phase = FilePhase::Transfer;
        bool operator==(const FileStatus&) const = default;
    };
    struct TransferStarted {
        std::optional<std::uint64_t> total;  // never zero when present
        FileId file_id{};
        std::uint64_t resume_offset = 0;
        bool operator==(const TransferStarted&) const = default;
    };
    struct Progress {
        std::optional<std::uint64_t> total;
        FileId file_id{};
        std::uint64_t bytes_done = 0;  // bytes of the file now in the staging file
        std::uint64_t delta = 0;       // since the previous Progress of this transfer
        bool operator==(const Progress&) const = default;
    };
    struct HashProgress {
        std::optional<std::uint64_t> total;
        FileId file_id{};
        std::uint64_t hashed = 0;
        bool operator==(const HashProgress&) const = default;
    };
    struct FileFinished {
        std::string name;
        FinishOutcome outcome;
        FileId file_id{};
        std::uint64_t finished_ordinal = 0;
        std::uint64_t file_count = 0;
        bool operator==(const FileFinished&) const = default;
    };
    struct FileAbandoned {
        FileId file_id{};
        bool operator==(const FileAbandoned&) const = default;
    };
    struct PrivateSkippedCount {
        std::uint64_t count = 0;
        bool operator==(const PrivateSkippedCount&) const = default;
    };
    struct PrivateSkippedNames {
        std::vector<std::string> names;
        bool operator==(const PrivateSkippedNames&) const = default;
    };
    struct RunInterrupted {
        bool operator==(const RunInterrupted&) const = default;
    };
    struct RunFinished {
        bool operator==(const RunFinished&) const = default;
    };

    // The order is the variant number.
    using Value =
        std::variant<Plan, SchedulerStatus, FileStarted, FileStatus, TransferStarted, Progress,
                     HashProgress, FileFinished, FileAbandoned, PrivateSkippedCount,
                     PrivateSkippedNames, RunInterrupted, RunFinished>;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> ProgressEvent(T&& v) : value(std::forward<T>(v)) {}

    Value value;
    bool operator==(const ProgressEvent&) const = default;
};

using ProgressSender = EventSender<ProgressEvent>;
using ProgressReceiver = EventReceiver<ProgressEvent>;

// Hands the event to the display without waiting. Without a sender, or once the display has
// gone, the event is dropped silently.
void send_event(const ProgressSender* sender, ProgressEvent event);

}  // namespace larkfetch
