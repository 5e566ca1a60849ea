#include "downloader/scheduler.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "downloader/records.hpp"
#include "runtime/race.hpp"
#include "runtime/sleep.hpp"

namespace larkfetch {

std::shared_ptr<SchedulerState> new_scheduler_state() {
    return std::make_shared<SchedulerState>();
}

std::pair<std::uint64_t, std::uint64_t> throttle_host(SchedulerState& state,
                                                      std::chrono::nanoseconds delay) {
    return throttle_host(state, delay, SchedulerState::clock::now());
}

std::pair<std::uint64_t, std::uint64_t> throttle_host(SchedulerState& state,
                                                      std::chrono::nanoseconds delay,
                                                      SchedulerState::clock::time_point now) {
    using clock = SchedulerState::clock;
    std::pair<std::uint64_t, std::uint64_t> change;
    {
        std::lock_guard lock(state.mutex_);
        const std::uint64_t before = state.ceiling_;
        // Repeated throttling takes 4 to 2 and then to 1, where it stays; from 0 the doubling in
        // record_completed_file could never raise it again.
        state.ceiling_ = std::max<std::uint64_t>(before / 2, 1);
        state.success_streak_ = 0;
        // A deadline that cannot be represented leaves the cooldown as it was.
        const auto headroom = clock::time_point::max() - now;
        // A negative delay leaves the cooldown alone too, though the ceiling is halved either way.
        // Testing against the headroom first keeps now + delay from overflowing.
        if (delay >= std::chrono::nanoseconds::zero() &&
            std::chrono::duration_cast<clock::duration>(delay) <= headroom) {
            const clock::time_point until = now + delay;
            // A later, shorter delay never shortens a cooldown already running.
            if (!state.cooldown_until_ || until > *state.cooldown_until_)
                state.cooldown_until_ = until;
        }
        change = {before, state.ceiling_};
    }
    state.notify_.notify_all();
    return change;
}

SchedulerSnapshot scheduler_snapshot(SchedulerState& state) {
    return scheduler_snapshot(state, SchedulerState::clock::now());
}

SchedulerSnapshot scheduler_snapshot(SchedulerState& state, SchedulerState::clock::time_point now) {
    std::lock_guard lock(state.mutex_);
    SchedulerSnapshot snap{state.in_use_, state.ceiling_, state.success_streak_, std::nullopt};
    if (state.cooldown_until_) {
        if (*state.cooldown_until_ > now)
            snap.cooldown_remaining = *state.cooldown_until_ - now;
        else
            state.cooldown_until_.reset();
    }
    return snap;
}

std::uint64_t admission_cost(std::uint64_t ceiling, std::optional<std::uint64_t> size) {
    // A ceiling of 4 gives a base cost of 1, 2 gives 2, and 1 gives 4, so that a single file fills
    // the budget. The inner max rules out a division by zero.
    return std::max(kSchedulerCapacity / std::max<std::uint64_t>(ceiling, 1), size_weight(size));
}

void release_permit(SchedulerState& state, std::uint64_t cost) {
    {
        std::lock_guard lock(state.mutex_);
        // in_use_ is unsigned, so subtracting more than it holds would wrap to a huge value.
        state.in_use_ -= std::min(state.in_use_, cost);
    }
    state.notify_.notify_all();
}

SchedulerPermit::~SchedulerPermit() {
    // A moved-from permit has a null scheduler_, so only the last holder gives the units back.
    if (scheduler_)
        release_permit(*scheduler_, cost_);
}

void record_completed_file(SchedulerState& state, const VerboseLogger& logger) {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    {
        std::lock_guard lock(state.mutex_);
        if (state.ceiling_ >= kSchedulerCapacity)
            return;
        // The first three successes only count; the fourth doubles the ceiling, so climbing from 1
        // to 4 takes eight. Apart from this function only throttle_host resets the count, so a
        // failed file in between does not.
        if (++state.success_streak_ < 4)
            return;
        before = state.ceiling_;
        after = std::min(before * 2, kSchedulerCapacity);
        state.ceiling_ = after;
        state.success_streak_ = 0;
    }
    state.notify_.notify_all();
    if (after > before)
        log_verbose(logger, "scheduler", "recovered concurrency ceiling {}->{}", before, after);
}

AdmissionCheck try_admit(SchedulerState& state, std::optional<std::uint64_t> size,
                         SchedulerState::clock::time_point now) {
    std::lock_guard lock(state.mutex_);
    if (state.cooldown_until_) {
        if (*state.cooldown_until_ > now)
            return AdmissionCheck{std::nullopt, *state.cooldown_until_ - now};
        state.cooldown_until_.reset();
    }
    const std::uint64_t cost = admission_cost(state.ceiling_, size);
    // With 3 units in use and a cost of 2 the sum is 5, so the file waits; the empty result means
    // capacity is short, not that a cooldown runs. Checking and charging under one lock keeps two
    // callers from taking the same units.
    if (state.in_use_ + cost > kSchedulerCapacity)
        return AdmissionCheck{};
    state.in_use_ += cost;
    return AdmissionCheck{cost, std::nullopt};
}

boost::asio::awaitable<Result<SchedulerPermit>> admit_file(std::shared_ptr<SchedulerState> state,
                                                           std::optional<std::uint64_t> size,
                                                           InterruptState interrupt) {
    // The lock is nearly always free: then it is taken without a race against the interrupt
    // (the flag is read in the loop below before anything else).
    std::optional<AsyncLock::Guard> guard = state->admission_lock_.try_lock();
    if (!guard) {
        auto locking = until_interrupted(state->admission_lock_.lock(), interrupt);
        auto locked = co_await std::move(locking);
        if (!locked)
            co_return unexpected(from_interrupted(locked.error()));
        guard.emplace(std::move(*locked));
    }
    const auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
        // Registered before the flag and the counters are looked at, so a release or an
        // interrupt that lands between the look and the wait still wakes the wait.
        auto changed = interrupt.register_waiter(ex, state->notify_);
        if (!interrupt.is_running())
            co_return unexpected(interrupted_error());
        const AdmissionCheck check = try_admit(*state, size, SchedulerState::clock::now());
        if (check.admitted_cost)
            co_return SchedulerPermit(state, *check.admitted_cost);
        if (check.cooldown_left) {
            auto slept = co_await interruptible_sleep(*check.cooldown_left, interrupt);
            if (!slept)
                co_return unexpected(from_interrupted(slept.error()));
            // Looks again instead of admitting: another throttle during the sleep may have
            // extended the cooldown or raised the cost.
            continue;
        }
        // A wake promises nothing, as it may come from a release, a moved ceiling or an interrupt,
        // so the loop checks everything afresh.
        co_await changed.wait();
    }
}

}  // namespace larkfetch
