#include "downloader/scheduler.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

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
        std::lock_guard lock(state.mutex);
        const std::uint64_t before = state.ceiling;
        state.ceiling = std::max<std::uint64_t>(before / 2, 1);
        state.success_streak = 0;
        // A deadline that cannot be represented leaves the cooldown as it was.
        const auto headroom = clock::time_point::max() - now;
        if (delay >= std::chrono::nanoseconds::zero() &&
            std::chrono::duration_cast<clock::duration>(delay) <= headroom) {
            const clock::time_point until = now + delay;
            // A later, shorter delay never shortens a cooldown already running.
            if (!state.cooldown_until || until > *state.cooldown_until)
                state.cooldown_until = until;
        }
        change = {before, state.ceiling};
    }
    state.notify.notify_all();
    return change;
}

SchedulerSnapshot scheduler_snapshot(SchedulerState& state) {
    return scheduler_snapshot(state, SchedulerState::clock::now());
}

SchedulerSnapshot scheduler_snapshot(SchedulerState& state, SchedulerState::clock::time_point now) {
    std::lock_guard lock(state.mutex);
    SchedulerSnapshot snap{state.in_use, state.ceiling, state.success_streak, std::nullopt};
    if (state.cooldown_until) {
        if (*state.cooldown_until > now)
            snap.cooldown_remaining = *state.cooldown_until - now;
        else
            state.cooldown_until.reset();
    }
    return snap;
}

std::uint64_t admission_cost(std::uint64_t ceiling, std::optional<std::uint64_t> size) {
    return std::max(kSchedulerCapacity / std::max<std::uint64_t>(ceiling, 1), size_weight(size));
}

void release_permit(SchedulerState& state, std::uint64_t cost) {
    {
        std::lock_guard lock(state.mutex);
        state.in_use -= std::min(state.in_use, cost);
    }
    state.notify.notify_all();
}

SchedulerPermit::~SchedulerPermit() {
    if (scheduler_)
        release_permit(*scheduler_, cost_);
}

void record_completed_file(SchedulerState& state, const VerboseLogger& logger) {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    {
        std::lock_guard lock(state.mutex);
        if (state.ceiling >= kSchedulerCapacity)
            return;
        if (++state.success_streak < 4)
            return;
        before = state.ceiling;
        after = std::min(before * 2, kSchedulerCapacity);
        state.ceiling = after;
        state.success_streak = 0;
    }
    state.notify.notify_all();
    if (after > before)
        log_verbose(logger, "scheduler", "recovered concurrency ceiling {}->{}", before, after);
}

AdmissionCheck try_admit(SchedulerState& state, std::optional<std::uint64_t> size,
                         SchedulerState::clock::time_point now) {
    std::lock_guard lock(state.mutex);
    if (state.cooldown_until) {
        if (*state.cooldown_until > now)
            return AdmissionCheck{std::nullopt, *state.cooldown_until - now};
        state.cooldown_until.reset();
    }
    const std::uint64_t cost = admission_cost(state.ceiling, size);
    if (state.in_use + cost > kSchedulerCapacity)
        return AdmissionCheck{};
    state.in_use += cost;
    return AdmissionCheck{cost, std::nullopt};
}

boost::asio::awaitable<Result<SchedulerPermit>> admit_file(std::shared_ptr<SchedulerState> state,
                                                           std::optional<std::uint64_t> size,
                                                           InterruptState interrupt) {
    auto guard = co_await until_interrupted(state->admission_lock.lock(), interrupt);
    if (!guard)
        co_return unexpected(std::move(guard).error());
    const auto ex = co_await boost::asio::this_coro::executor;
    for (;;) {
        if (!interrupt.is_running())
            co_return unexpected(interrupted_error());
        // Registered before the counters are looked at, so a release that lands between the
        // look and the wait still wakes the wait.
        auto capacity_changed = state->notify.register_waiter(ex);
        const AdmissionCheck check = try_admit(*state, size, SchedulerState::clock::now());
        if (check.admitted_cost)
            co_return SchedulerPermit(state, *check.admitted_cost);
        if (check.cooldown_left) {
            Result<void> slept = co_await interruptible_sleep(*check.cooldown_left, interrupt);
            if (!slept)
                co_return unexpected(std::move(slept).error());
            continue;
        }
        Result<void> woken = co_await until_interrupted(capacity_changed.wait(), interrupt);
        if (!woken)
            co_return unexpected(std::move(woken).error());
    }
}

}  // namespace larkfetch
