#pragma once
// The display's whole picture of a download run, folded from the progress events: files
// waiting and in flight, byte totals and file counters, speed samples, the last scheduler
// snapshot and the issues to report at the end.
//
// One UI task owns a UiState and is the only one to touch it, so nothing here locks. Every
// instant is passed in by the caller: nothing reads the clock. Byte counts come from the
// metadata and the server, so every sum saturates at the largest count instead of wrapping.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "downloader/progress.hpp"
#include "downloader/progress_types.hpp"
#include "selection/filter_summary.hpp"
#include "utils/byte_rate.hpp"

namespace larkfetch {

// One file in flight.
struct FileRow {
    std::optional<std::uint64_t> size;        // as best known: metadata, then transfer totals
    std::optional<std::uint64_t> hash_total;  // length being hashed while verifying
    std::string name;                         // local path, the same text as its QueueItem
    std::optional<std::string> label;         // host shown for the row
    std::chrono::steady_clock::time_point started_at;    // start of the current attempt
    std::chrono::steady_clock::time_point sampled_at;    // last row speed sample
    std::optional<std::chrono::nanoseconds> retry_wait;  // back-off left; the dashboard counts down
    FileId file_id;
    std::uint64_t cost = 0;
    std::uint64_t bytes_done = 0;    // bytes of the file in its staging file
    std::uint64_t size_counted = 0;  // what this file adds to UiState::total_bytes
    std::uint64_t resume_base = 0;   // resume offset of the current attempt
    std::uint64_t hashed = 0;
    double target_fraction = 0;       // where the bar is heading, 0 to 1
    double shown_fraction = 0;        // where it is drawn (spring position)
    double velocity = 0;              // spring velocity
    double speed = 0;                 // smoothed, bytes per second
    std::uint64_t sampled_bytes = 0;  // attempt bytes at the last row speed sample
    std::optional<std::pair<std::uint32_t, std::uint32_t>> attempt;  // (retry number, limit)
    bool resumed = false;
    FilePhase phase = FilePhase::Transfer;

    bool operator==(const FileRow&) const = default;
};

// One problem to report at the end of the run.
struct IssueEntry {
    struct PrivateSkipped {
        std::uint64_t count = 0;
        bool operator==(const PrivateSkipped&) const = default;
    };
    struct TransferError {
        std::string name;
        std::string message;
        bool operator==(const TransferError&) const = default;
    };
    struct Md5Mismatch {
        std::string name;
        std::string got;
        std::string expected;
        bool operator==(const Md5Mismatch&) const = default;
    };
    using Value = std::variant<PrivateSkipped, TransferError, Md5Mismatch>;

    template <typename T>
    requires std::is_constructible_v<Value, T&&> IssueEntry(T&& v) : value(std::forward<T>(v)) {}

    Value value;
    bool operator==(const IssueEntry&) const = default;
};

// What the download driver tells the display when the run starts.
struct UiStartConfig {
    std::optional<ByteRate> rate_limit;
    std::string host;         // item identifier, or the service host
    std::string destination;  // output directory as shown
    std::vector<std::string> private_skipped_names;
    std::vector<QueueItem> queue;  // in queue order
    std::optional<FilterSummary> filter;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;  // sum of the known sizes
    std::uint64_t private_skipped_count = 0;
};

inline constexpr std::size_t kSpeedSampleCount = 12;

struct UiState {
    std::optional<ByteRate> rate_limit;
    std::optional<std::uint64_t> eta;  // seconds left; kept by the dashboard tick
    std::string host;
    std::string destination = ".";
    std::vector<std::string> private_skipped_names;
    std::vector<FileRow> rows;  // files in flight, in the order they started
    std::deque<QueueItem> queue;
    std::vector<IssueEntry> issues;  // in the order they arose
    // The latest kSpeedSampleCount samples in bytes per second, oldest first; zeros until
    // real samples push them out, so it always holds kSpeedSampleCount values.
    std::deque<std::uint64_t> speed_samples;
    std::vector<std::uint64_t> speed_history;  // every sample of the run
    std::optional<FilterSummary> filter;
    std::chrono::steady_clock::time_point started_at;
    std::chrono::steady_clock::time_point last_tick;
    std::chrono::nanoseconds spinner_elapsed{0};
    std::chrono::nanoseconds sample_window{0};
    std::optional<std::chrono::steady_clock::time_point> finished_at;
    SchedulerSnapshot scheduler;
    std::uint64_t file_count = 0;
    std::uint64_t total_bytes = 0;        // grows when a file proves larger than counted
    std::uint64_t finished_bytes = 0;     // files that ended Completed or Skipped
    std::uint64_t failed_bytes = 0;       // counted sizes of files that failed or mismatched
    std::uint64_t transferred_bytes = 0;  // received in this run
    std::uint64_t completed_bytes = 0;
    std::uint64_t completed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t warnings = 0;  // MD5 mismatches plus private files skipped
    std::uint64_t failed = 0;
    std::uint64_t private_skipped = 0;
    double overall_shown = 0;
    double overall_velocity = 0;
    double current_speed = 0;
    double peak_speed = 0;
    std::uint64_t spinner_frame = 0;
    std::uint64_t unsampled_bytes = 0;  // received since the last speed sample
    bool interrupted = false;
    bool dirty = true;  // something visible changed since the last redraw

    bool operator==(const UiState&) const = default;
};

// The state at the start of the run: the configuration's queue, destination and private
// files applied as events at `now`.
UiState new_ui_state(const UiStartConfig& config, std::chrono::steady_clock::time_point now);

// Folds one event into the state. Events about a file that has no row are mostly ignored, so
// a late or stray event cannot resurrect a finished file.
void apply_event(UiState& state, const ProgressEvent& event,
                 std::chrono::steady_clock::time_point now);
// The same for an event the caller hands over; true when it was RunFinished.
bool apply_event_owned(ProgressEvent event, UiState& state,
                       std::chrono::steady_clock::time_point now);

// Bytes in the staging files of the rows plus those of finished files.
std::uint64_t done_bytes(const UiState& state);
// total_bytes, or done_bytes when more has arrived than was counted.
std::uint64_t effective_total(const UiState& state);
// 0 to 1: by bytes when any size is known, else by files (private skips not counted).
double overall_fraction(const UiState& state);
// From the start to the run's end, or to the last tick while it runs.
std::chrono::nanoseconds run_elapsed(const UiState& state);
// Bytes per second over the run; 0 before anything has arrived.
double average_speed(const UiState& state);
void push_speed_sample(UiState& state, std::uint64_t speed);

// Moves a bar along a critically damped spring towards `target` by `dt_seconds` (at most a
// quarter of a second per step, so a stalled tick cannot make it jump), and settles it
// exactly on the target once it is close and slow.
void spring_step(double& position, double& velocity, double target, double dt_seconds);

// A speed or other non-negative real as a count: rounded half away from zero, negative and
// NaN as 0, beyond the range as the largest count.
std::uint64_t to_count(double value);

}  // namespace larkfetch
