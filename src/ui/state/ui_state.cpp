/*
 * Folds progress events into the UiState that the renderers read, and derives totals, fractions
 * and speeds from it. apply_event dispatches each event to an Apply overload, whose result decides
 * whether the state is marked dirty. A file moves from the queue to a row when it starts, and
 * leaves the row for the run's counters when it finishes. Received bytes gather in unsampled_bytes
 * until they become a speed sample. Time comes in as an argument, and counters saturate instead of
 * wrapping.
 */
#include "ui/state/ui_state.hpp"
#include "utils/saturating.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace larkfetch {

namespace {

using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// Row speeds are re-sampled this often and smoothed with this weight on the old value; a
// row's first estimate waits a little so that one early chunk does not read as a huge rate.
constexpr nanoseconds kRowSampleInterval = std::chrono::milliseconds(200);
constexpr nanoseconds kFirstSpeedAfter = std::chrono::milliseconds(50);
constexpr double kSpeedSmoothing = 0.65;
// A last speed sample at the end of the run needs at least this much time behind it.
constexpr nanoseconds kMinFinalWindow = std::chrono::milliseconds(250);

// Constants of spring_step: the spring's rate per second, the longest step taken at once in
// seconds, and the distance and velocity below which the bar snaps to its target.
constexpr double kSpringOmega = 14.0;
constexpr double kSpringMaxStep = 0.25;
constexpr double kSettlePosition = 0.0005;
constexpr double kSettleVelocity = 0.001;

// Time points in the wrong order give zero, so no caller has to handle a negative duration.
nanoseconds time_between(TimePoint earlier, TimePoint later) {
    return later > earlier ? later - earlier : nanoseconds::zero();
}

double seconds(nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

// The whole must not be 0; the callers check that first.
double capped_fraction(std::uint64_t part, std::uint64_t whole) {
    return std::min(1.0, static_cast<double>(part) / static_cast<double>(whole));
}

// The pointer is valid only until rows gains or loses an element. Null means the file has no row,
// and most handlers then ignore the event.
FileRow* find_row(UiState& state, FileId file_id) {
    for (FileRow& row : state.rows)
        if (row.file_id == file_id)
            return &row;
    return nullptr;
}

// A file turned out larger than it was counted: the run's total grows by the excess, once.
void grow_counted(UiState& state, FileRow& row, std::uint64_t new_size) {
    // With 100 bytes counted, a new size of 130 adds 30 to the total, and a second report of 130
    // adds nothing. A smaller size never lowers the total.
    if (row.size_counted < new_size) {
        state.total_bytes = saturating_add(state.total_bytes, new_size - row.size_counted);
        row.size_counted = new_size;
    }
}

void remove_queued(UiState& state, const std::string& name) {
    const auto it = std::find_if(state.queue.begin(), state.queue.end(),
                                 [&](const QueueItem& item) { return item.name == name; });
    if (it != state.queue.end())
        state.queue.erase(it);
}

// The count goes into warnings as well as private_skipped, so code that wants only checksum
// mismatches subtracts one from the other. Later calls add to the existing issue entry, which
// keeps the list at one entry for private skips.
void add_private_skipped(UiState& state, std::uint64_t count) {
    state.private_skipped = saturating_add(state.private_skipped, count);
    state.warnings = saturating_add(state.warnings, count);
    for (IssueEntry& issue : state.issues) {
        if (auto* skipped = std::get_if<IssueEntry::PrivateSkipped>(&issue.value)) {
            skipped->count = saturating_add(skipped->count, count);
            return;
        }
    }
    state.issues.emplace_back(IssueEntry::PrivateSkipped{count});
}

// Measures this attempt only: bytes kept from an earlier attempt sit below resume_base and do not
// count as speed. sampled_bytes is relative to the same base. If the byte count falls, the
// saturating subtraction yields a rate of 0.
void update_row_speed(FileRow& row, TimePoint now) {
    const std::uint64_t attempt_bytes = saturating_sub(row.bytes_done, row.resume_base);
    const nanoseconds since_sample = time_between(row.sampled_at, now);
    if (since_sample >= kRowSampleInterval) {
        const double instant =
            static_cast<double>(saturating_sub(attempt_bytes, row.sampled_bytes)) /
            seconds(since_sample);
        // A first sample is taken as it is, later ones are blended. With 500 new bytes in 0.25 s
        // the instant rate is 2000, and an old speed of 1000 becomes 650 + 700 = 1350.
        row.speed = row.speed <= 0 ? instant
                                   : kSpeedSmoothing * row.speed + (1 - kSpeedSmoothing) * instant;
        row.sampled_bytes = attempt_bytes;
        row.sampled_at = now;
    } else if (const nanoseconds since_start = time_between(row.started_at, now);
               row.speed <= 0 && since_start >= kFirstSpeedAfter) {
        // This early estimate leaves sampled_at alone, so the first regular sample still covers
        // the whole time since the start.
        row.speed = static_cast<double>(attempt_bytes) / seconds(since_start);
    }
}

// Applies one event. Returns false when the event changed nothing visible, so that `dirty`
// stays as it was.
struct Apply {
    UiState& state;
    TimePoint now;

    bool operator()(const ProgressEvent::Plan& e) {
        state.queue.clear();
        for (const QueueItem& item : e.queue) {
            // A name that already has a row stays out of the new queue, so that the file is not
            // listed both as waiting and as running.
            const bool started =
                std::any_of(state.rows.begin(), state.rows.end(),
                            [&](const FileRow& row) { return row.name == item.name; });
            if (!started)
                state.queue.push_back(item);
        }
        // An empty destination means no change, and the earlier one stays.
        if (!e.destination.empty())
            state.destination = e.destination;
        return true;
    }

    bool operator()(const ProgressEvent::SchedulerStatus& e) {
        if (e.snapshot == state.scheduler)
            return false;
        state.scheduler = e.snapshot;
        return true;
    }

    bool operator()(const ProgressEvent::FileStarted& e) {
        remove_queued(state, e.name);
        // A repeated start refreshes the description of the row but keeps its bytes, timing and
        // size_counted.
        if (FileRow* row = find_row(state, e.file_id)) {
            row->name = e.name;
            row->cost = e.cost;
            row->size = e.size;
            row->label = e.host;
            return true;
        }
        FileRow row;
        row.size = e.size;
        row.name = e.name;
        row.label = e.host;
        row.file_id = e.file_id;
        row.cost = e.cost;
        row.started_at = row.sampled_at = now;
        // This is what the run's total is taken to hold for the file. An unknown size counts as 0,
        // so grow_counted later adds the first known size in full.
        row.size_counted = e.size.value_or(0);
        state.rows.push_back(std::move(row));
        return true;
    }

    bool operator()(const ProgressEvent::FileStatus& e) {
        FileRow* row = find_row(state, e.file_id);
        if (row == nullptr)
            return false;
        // Saved before the overwrite, so that the reset below runs only on entry into verification
        // and not on repeated status events.
        const FilePhase old_phase = row->phase;
        row->phase = e.phase;
        if (e.label)
            row->label = e.label;
        row->retry_wait = e.retry_wait;
        row->attempt = e.attempt;
        // The bar restarts from empty for hashing, once per verification.
        if (e.phase == FilePhase::VerifyMd5 && old_phase != FilePhase::VerifyMd5) {
            row->hashed = 0;
            // Without a known size, the bytes received so far stand in as the amount to hash.
            row->hash_total = row->size ? *row->size : row->bytes_done;
            row->target_fraction = row->shown_fraction = row->velocity = 0;
        }
        return true;
    }

    bool operator()(const ProgressEvent::TransferStarted& e) {
        FileRow* row = find_row(state, e.file_id);
        if (row == nullptr)
            return false;
        if (e.total) {
            grow_counted(state, *row, *e.total);
            row->size = e.total;
        }
        // Bytes already on disk count as done but also become the base that update_row_speed
        // subtracts, so a resume does not look like a burst of speed.
        row->resume_base = row->bytes_done = e.resume_offset;
        row->resumed = e.resume_offset > 0;
        row->phase = row->resumed ? FilePhase::Resume : FilePhase::Transfer;
        row->retry_wait.reset();
        row->started_at = row->sampled_at = now;
        row->speed = 0;
        row->sampled_bytes = 0;
        const double fraction =
            row->size && *row->size > 0 ? capped_fraction(row->bytes_done, *row->size) : 0.0;
        // Both fractions are set together, so a resume at 300 of 1000 bytes shows 0.3 at once
        // instead of sliding up from the old position.
        row->target_fraction = row->shown_fraction = fraction;
        row->velocity = 0;
        return true;
    }

    bool operator()(const ProgressEvent::Progress& e) {
        // Bytes received count towards the run's speed even for a file the display has
        // already let go of.
        state.transferred_bytes = saturating_add(state.transferred_bytes, e.delta);
        state.unsampled_bytes = saturating_add(state.unsampled_bytes, e.delta);
        FileRow* row = find_row(state, e.file_id);
        if (row == nullptr)
            return false;

        // The event's total wins over the size already known; with neither, the row keeps its
        // fraction.
        const std::optional<std::uint64_t> size = e.total ? e.total : row->size;
        // The event's own byte count: a file that outgrows its size adds the excess now.
        if (size)
            grow_counted(state, *row, std::max(*size, e.bytes_done));
        row->size = size;
        row->bytes_done = e.bytes_done;

        // Arriving bytes prove that the redirect or the wait is over, so the row returns to its
        // transfer phase without needing a status event.
        if (row->phase == FilePhase::Redirect || row->phase == FilePhase::RetryWait) {
            row->phase = row->resumed ? FilePhase::Resume : FilePhase::Transfer;
            row->retry_wait.reset();
        }
        // Must follow the update of bytes_done, which the speed is computed from.
        update_row_speed(*row, now);

        if (size && *size > 0) {
            const double fraction = capped_fraction(row->bytes_done, *size);
            // A transfer that started over snaps back instead of animating backwards.
            if (row->target_fraction > fraction) {
                row->shown_fraction = fraction;
                row->velocity = 0;
            }
            row->target_fraction = fraction;
        }
        return true;
    }

    bool operator()(const ProgressEvent::HashProgress& e) {
        FileRow* row = find_row(state, e.file_id);
        if (row == nullptr)
            return false;
        row->phase = FilePhase::VerifyMd5;
        row->hashed = e.hashed;
        // Falls back in order from the event's total to the one set on entering verification, then
        // to the file size.
        row->hash_total = e.total ? e.total : row->hash_total ? row->hash_total : row->size;
        if (row->hash_total && *row->hash_total > 0)
            row->target_fraction = capped_fraction(row->hashed, *row->hash_total);
        return true;
    }

    bool operator()(const ProgressEvent::FileFinished& e) {
        // Copied out because the row is erased before the outcome is accounted for.
        std::uint64_t size_counted = 0;
        const auto it = std::find_if(state.rows.begin(), state.rows.end(),
                                     [&](const FileRow& row) { return row.file_id == e.file_id; });
        if (it != state.rows.end()) {
            size_counted = it->size_counted;
            state.rows.erase(it);
        } else {
            remove_queued(state, e.name);
        }

        // A finished file adds what it really had, and the total grows when that is more
        // than was counted for it.
        auto finish = [&](std::uint64_t amount) {
            // With 100 bytes counted, a file of 130 adds 30 to the total and 130 to the finished
            // bytes. A file of 80 adds 100 to the finished bytes, so the run can still reach its
            // total.
            if (amount > size_counted)
                state.total_bytes = saturating_add(state.total_bytes, amount - size_counted);
            state.finished_bytes =
                saturating_add(state.finished_bytes, std::max(amount, size_counted));
        };
        std::visit(
            [&](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, FinishOutcome::Completed>) {
                    state.completed = saturating_add(state.completed, 1);
                    state.completed_bytes = saturating_add(state.completed_bytes, o.bytes);
                    finish(o.bytes);
                } else if constexpr (std::is_same_v<T, FinishOutcome::Skipped>) {
                    state.skipped = saturating_add(state.skipped, 1);
                    finish(o.bytes);
                } else if constexpr (std::is_same_v<T, FinishOutcome::Md5Mismatch>) {
                    state.warnings = saturating_add(state.warnings, 1);
                    // A file that did not arrive intact adds its counted size here;
                    // overall_fraction includes these bytes, so the bar moves past it.
                    state.failed_bytes = saturating_add(state.failed_bytes, size_counted);
                    state.issues.emplace_back(IssueEntry::Md5Mismatch{e.name, o.got, o.expected});
                } else {
                    state.failed = saturating_add(state.failed, 1);
                    state.failed_bytes = saturating_add(state.failed_bytes, size_counted);
                    state.issues.emplace_back(IssueEntry::TransferError{e.name, o.message});
                }
            },
            e.outcome.value);
        return true;
    }

    // Drops the row without touching the file counters or the total.
    bool operator()(const ProgressEvent::FileAbandoned& e) {
        const auto removed =
            std::erase_if(state.rows, [&](const FileRow& row) { return row.file_id == e.file_id; });
        return removed > 0;
    }

    bool operator()(const ProgressEvent::PrivateSkippedCount& e) {
        if (e.count == 0)
            return false;
        add_private_skipped(state, e.count);
        return true;
    }

    bool operator()(const ProgressEvent::PrivateSkippedNames& e) {
        if (e.names.empty())
            return false;
        state.private_skipped_names.insert(state.private_skipped_names.end(), e.names.begin(),
                                           e.names.end());
        add_private_skipped(state, e.names.size());
        return true;
    }

    // Clearing the rows takes their partial bytes out of done_bytes, while transferred_bytes keeps
    // them for the average speed.
    bool operator()(const ProgressEvent::RunInterrupted&) {
        state.interrupted = true;
        state.rows.clear();
        return true;
    }

    bool operator()(const ProgressEvent::RunFinished&) {
        // Has to be set first: average_speed below measures up to finished_at when it is present.
        state.finished_at = now;
        if (state.unsampled_bytes > 0) {
            // Turns the bytes since the last sample into a final one. With 500000 bytes, a
            // sample_window of 300 ms and a gap of 100 ms, the rate is 1250000 per second. The
            // comparison with the maximum keeps the addition from overflowing.
            const nanoseconds gap = time_between(state.last_tick, now);
            const nanoseconds window = state.sample_window > nanoseconds::max() - gap
                                           ? nanoseconds::max()
                                           : state.sample_window + gap;
            // A shorter window would turn the last few bytes into a wild rate.
            if (window >= kMinFinalWindow)
                push_speed_sample(
                    state, to_count(static_cast<double>(state.unsampled_bytes) / seconds(window)));
            state.unsampled_bytes = 0;
            state.sample_window = nanoseconds::zero();
        }
        const double average = average_speed(state);
        // Short runs may have produced no sample, so the peak is raised to at least the average.
        state.peak_speed = std::max(state.peak_speed, average);
        // A run that moved bytes leaves at least one sample for the summary's speed line.
        if (average >= 1 && state.speed_history.empty())
            push_speed_sample(state, to_count(average));
        return true;
    }
};

}  // namespace

UiState new_ui_state(const UiStartConfig& config, TimePoint now) {
    UiState state;
    state.rate_limit = config.rate_limit;
    state.host = config.host;
    state.filter = config.filter;
    state.file_count = config.file_count;
    state.total_bytes = config.total_bytes;
    state.started_at = state.last_tick = now;
    state.rows.reserve(4);
    // Starting with a full buffer of zeros keeps its length constant, since push_speed_sample
    // drops one sample for each it adds.
    state.speed_samples.assign(kSpeedSampleCount, 0);
    apply_event(state, ProgressEvent::Plan{config.queue, config.destination}, now);
    // Names take precedence over the bare count; applying both would count the same files twice.
    if (!config.private_skipped_names.empty())
        apply_event(state, ProgressEvent::PrivateSkippedNames{config.private_skipped_names}, now);
    else if (config.private_skipped_count > 0)
        apply_event(state, ProgressEvent::PrivateSkippedCount{config.private_skipped_count}, now);
    return state;
}

// dirty is only ever raised here, so an event without effect does not cancel an earlier change.
void apply_event(UiState& state, const ProgressEvent& event, TimePoint now) {
    if (std::visit(Apply{state, now}, event.value))
        state.dirty = true;
}

// Returns true for RunFinished alone, which tells the caller that the run has ended.
bool apply_event_owned(ProgressEvent event, UiState& state, TimePoint now) {
    const bool finished = std::holds_alternative<ProgressEvent::RunFinished>(event.value);
    apply_event(state, event, now);
    return finished;
}

std::uint64_t done_bytes(const UiState& state) {
    std::uint64_t sum = state.finished_bytes;
    for (const FileRow& row : state.rows)
        sum = saturating_add(sum, row.bytes_done);
    return sum;
}

// The total is never below the bytes done, even when files turn out larger than announced.
std::uint64_t effective_total(const UiState& state) {
    return std::max(state.total_bytes, done_bytes(state));
}

// Failed bytes count as dealt with: of 1000 bytes, 600 done and 200 failed give 0.8. Without any
// sizes the fraction goes by files, and a run without files is complete.
double overall_fraction(const UiState& state) {
    if (const std::uint64_t total = effective_total(state); total > 0)
        return capped_fraction(saturating_add(done_bytes(state), state.failed_bytes), total);
    if (state.file_count == 0)
        return 1.0;
    // Nothing has a size: count files. Private files never get a turn, so they do not count.
    std::uint64_t files = saturating_sub(state.warnings, state.private_skipped);
    files = saturating_add(saturating_add(saturating_add(files, state.completed), state.skipped),
                           state.failed);
    return capped_fraction(files, state.file_count);
}

// The time stops at finished_at once the run ends; before that it advances only with last_tick.
nanoseconds run_elapsed(const UiState& state) {
    return time_between(state.started_at, state.finished_at.value_or(state.last_tick));
}

double average_speed(const UiState& state) {
    const std::uint64_t bytes =
        state.transferred_bytes > 0 ? state.transferred_bytes : state.completed_bytes;
    const nanoseconds elapsed = run_elapsed(state);
    if (bytes == 0 || elapsed <= nanoseconds::zero())
        return 0;
    return static_cast<double>(bytes) / seconds(elapsed);
}

// speed_samples is a sliding window, while speed_history keeps every sample of the run for the
// summary's sparkline.
void push_speed_sample(UiState& state, std::uint64_t speed) {
    if (state.speed_samples.size() >= kSpeedSampleCount)
        state.speed_samples.pop_front();
    state.speed_samples.push_back(speed);
    state.speed_history.push_back(speed);
    state.peak_speed = std::max(state.peak_speed, static_cast<double>(speed));
    state.dirty = true;
}

// Uses the exact solution of a critically damped spring, so a long step does not make it unstable.
// From position 0 at rest towards 1, a step of 0.1 s gives 1 - 2.4 * exp(-1.4), about 0.41, and a
// velocity of about 4.8.
void spring_step(double& position, double& velocity, double target, double dt_seconds) {
    const double dt = std::min(dt_seconds, kSpringMaxStep);
    // Written as a negation so that a step that is not a number is rejected along with zero and
    // negative ones.
    if (!(dt > 0))
        return;
    target = std::clamp(target, 0.0, 1.0);
    const double x = position - target;
    const double f = kSpringOmega * x + velocity;
    const double e = std::exp(-kSpringOmega * dt);
    position = std::clamp((x + dt * f) * e + target, 0.0, 1.0);
    velocity = (velocity - kSpringOmega * dt * f) * e;
    // The exponential only approaches the target, so without this snap the bar would keep moving
    // by invisible amounts.
    if (std::abs(position - target) < kSettlePosition && std::abs(velocity) < kSettleVelocity) {
        position = target;
        velocity = 0;
    }
}

// Rounds halves up, so 2.5 gives 3 and 0.4 gives 0. Negative values and NaN give 0, and values too
// large for 64 bits, infinity included, give the maximum; a plain cast would be undefined for
// them.
std::uint64_t to_count(double value) {
    if (!(value > 0))
        return 0;
    const double rounded = std::round(value);
    // 2^64 is exactly representable; every double below it converts without overflow.
    if (rounded >= 18446744073709551616.0)
        return kMaxCount;
    return static_cast<std::uint64_t>(rounded);
}

}  // namespace larkfetch
