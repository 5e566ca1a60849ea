#pragma once
// Host back-pressure: the run's shared record of how hard the service host may be pushed,
// and the admission of files against it.
//
// Capacity is 4 units. The concurrency ceiling (1, 2 or 4) decides how many units each file
// costs; a 429 or 503 halves it and starts a cooldown before which nothing new starts, and
// four completed files in a row double it again. Every change that frees capacity or moves
// the ceiling wakes all waiters, which then look at the counters again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "downloader/progress_types.hpp"
#include "errors.hpp"
#include "platform/logger.hpp"
#include "runtime/async_lock.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/wake_all.hpp"

namespace larkfetch {

inline constexpr std::uint64_t kSchedulerCapacity = 4;

class SchedulerPermit;
struct AdmissionCheck;

// The run's back-pressure record, shared by the driver, every per-file task and the display.
// Its counters are reached only through the operations below, which keep its rules: the
// counters change only under their lock, the lock is never held across a wait, and every
// change that frees capacity or moves the ceiling wakes all waiters after the lock is
// released.
class SchedulerState {
  public:
    using clock = std::chrono::steady_clock;

    SchedulerState() = default;
    SchedulerState(const SchedulerState&) = delete;
    SchedulerState& operator=(const SchedulerState&) = delete;

    // Waits registered on the state's notification right now (for tests and diagnostics).
    std::size_t waiters() const { return notify_.registered(); }

  private:
    friend std::pair<std::uint64_t, std::uint64_t> throttle_host(SchedulerState&,
                                                                 std::chrono::nanoseconds,
                                                                 clock::time_point);
    friend SchedulerSnapshot scheduler_snapshot(SchedulerState&, clock::time_point);
    friend void release_permit(SchedulerState&, std::uint64_t);
    friend void record_completed_file(SchedulerState&, const VerboseLogger&);
    friend AdmissionCheck try_admit(SchedulerState&, std::optional<std::uint64_t>,
                                    clock::time_point);
    friend boost::asio::awaitable<Result<SchedulerPermit>> admit_file(
        std::shared_ptr<SchedulerState>, std::optional<std::uint64_t>, InterruptState);

    WakeAll notify_;
    // Guards the four counters below. Held only for a few field updates, never across a
    // wait; `notify_` is woken after it is released.
    std::mutex mutex_;
    std::uint64_t in_use_ = 0;
    std::uint64_t ceiling_ = kSchedulerCapacity;
    std::uint64_t success_streak_ = 0;
    std::optional<clock::time_point> cooldown_until_;
    // Held by the driver for the whole admission of one file, waits included, so files are
    // admitted strictly in queue order. Lock order: admission lock, then `mutex_`.
    AsyncLock admission_lock_;
};

std::shared_ptr<SchedulerState> new_scheduler_state();

// Halves the ceiling (not below 1), restarts the success count and extends the cooldown to
// now + delay unless a later deadline is already set. Returns (ceiling before, after).
std::pair<std::uint64_t, std::uint64_t> throttle_host(SchedulerState& state,
                                                      std::chrono::nanoseconds delay);
std::pair<std::uint64_t, std::uint64_t> throttle_host(SchedulerState& state,
                                                      std::chrono::nanoseconds delay,
                                                      SchedulerState::clock::time_point now);

// A copy of the counters; a cooldown that has passed (also one ending exactly now) is cleared
// and reported as none.
SchedulerSnapshot scheduler_snapshot(SchedulerState& state);
SchedulerSnapshot scheduler_snapshot(SchedulerState& state, SchedulerState::clock::time_point now);

// The units a file takes: the larger of 4 / ceiling and its size weight.
std::uint64_t admission_cost(std::uint64_t ceiling, std::optional<std::uint64_t> size);

// The capacity one admitted file holds; given back exactly once, when the permit is dropped.
class SchedulerPermit {
  public:
    SchedulerPermit(std::shared_ptr<SchedulerState> scheduler, std::uint64_t cost)
        : scheduler_(std::move(scheduler)), cost_(cost) {}
    SchedulerPermit(SchedulerPermit&& other) noexcept = default;
    SchedulerPermit& operator=(SchedulerPermit&&) = delete;
    SchedulerPermit(const SchedulerPermit&) = delete;
    ~SchedulerPermit();

    std::uint64_t cost() const { return cost_; }

  private:
    std::shared_ptr<SchedulerState> scheduler_;
    std::uint64_t cost_;
};

// Gives `cost` units back (stopping at 0) and wakes every waiter. The drop action of a permit.
void release_permit(SchedulerState& state, std::uint64_t cost);

// After a completed file: while the ceiling is below 4, counts the success and doubles the
// ceiling (at most 4) on the fourth in a row, logging the raise under "scheduler".
void record_completed_file(SchedulerState& state, const VerboseLogger& logger);

// One look at the counters for a file of `size`, under their lock. Either the file is
// admitted (its cost added to in_use), or a cooldown is still running for `cooldown_left`, or
// it has to wait for capacity.
struct AdmissionCheck {
    std::optional<std::uint64_t> admitted_cost;
    std::optional<std::chrono::nanoseconds> cooldown_left;
};
AdmissionCheck try_admit(SchedulerState& state, std::optional<std::uint64_t> size,
                         SchedulerState::clock::time_point now);

// Admits one file: takes the admission lock, then waits out cooldowns and waits for capacity,
// every wait ending at once with interrupted_error() when the user interrupts the run.
boost::asio::awaitable<Result<SchedulerPermit>> admit_file(std::shared_ptr<SchedulerState> state,
                                                           std::optional<std::uint64_t> size,
                                                           InterruptState interrupt);

}  // namespace larkfetch
