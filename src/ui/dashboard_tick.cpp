/*
 * Advances the dashboard's animation by the time since the last tick and decides whether a new
 * frame is needed. Each tick applies a scheduler snapshot if given, then moves the spinner, the
 * bars and the retry countdowns, and finally samples the speed. Steps that change something
 * visible set the dirty flag, which stays set until the caller has drawn. The frame size is also
 * chosen here, from the file count and the terminal.
 */
#include "ui/dashboard_tick.hpp"

#include <algorithm>
#include <cmath>

namespace larkfetch {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr milliseconds kSpinnerStep{125};
constexpr milliseconds kSampleWindow{500};
constexpr double kSettled = 0.0005;  // a bar closer than this to its target has arrived
constexpr double kStill = 0.001;     // and a spring slower than this has stopped

double seconds(nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

// Time accumulates only while a row is verifying. Whole steps are taken and the remainder is kept,
// so uneven ticks do not slow the spinner: 300 ms gives two steps and keeps 50 ms, and frame 3
// becomes (3 + 2) % 4 = 1.
void advance_spinner(UiState& state, nanoseconds dt) {
    const bool verifying = std::any_of(state.rows.begin(), state.rows.end(), [](const FileRow& r) {
        return r.phase == FilePhase::VerifyMd5;
    });
    if (!verifying)
        return;
    state.spinner_elapsed += dt;
    if (state.spinner_elapsed < kSpinnerStep)
        return;
    const auto ms = std::chrono::duration_cast<milliseconds>(state.spinner_elapsed).count();
    const auto steps = ms / kSpinnerStep.count();
    state.spinner_frame = (state.spinner_frame + static_cast<std::uint64_t>(steps)) % 4;
    state.spinner_elapsed = milliseconds(ms - steps * kSpinnerStep.count());
    state.dirty = true;
}

void advance_bars(UiState& state, nanoseconds dt) {
    const double dt_s = seconds(dt);
    const double before = state.overall_shown;
    spring_step(state.overall_shown, state.overall_velocity, overall_fraction(state), dt_s);
    // Smaller moves do not set the flag by themselves; still_moving keeps frames coming until the
    // bar settles.
    if (std::abs(state.overall_shown - before) >= kSettled)
        state.dirty = true;
    for (FileRow& row : state.rows) {
        const double shown = row.shown_fraction;
        spring_step(row.shown_fraction, row.velocity, row.target_fraction, dt_s);
        if (std::abs(row.shown_fraction - shown) >= kSettled)
            state.dirty = true;
        if (row.retry_wait) {
            // A wait that runs out becomes empty, never zero or negative: 100 ms left and a tick
            // of 125 ms clears it.
            const nanoseconds left = *row.retry_wait > dt ? *row.retry_wait - dt : nanoseconds(0);
            row.retry_wait = left > nanoseconds(0) ? std::optional(left) : std::nullopt;
            state.dirty = true;
        }
    }
}

// Does nothing until the window is full, then divides by its real length, as ticks rarely end
// exactly on 500 ms: 3 MB in 600 ms is 5 MB/s.
void sample_speed(UiState& state, nanoseconds dt) {
    state.sample_window += dt;
    if (state.sample_window < kSampleWindow)
        return;
    const double e = seconds(state.sample_window);
    const double instant = e > 0 ? static_cast<double>(state.unsampled_bytes) / e : 0;
    state.unsampled_bytes = 0;
    state.sample_window = nanoseconds(0);

    // The first sample is taken as it is, so the figure does not climb slowly from zero. Later
    // ones are smoothed: 10 MB/s followed by a sample of 20 gives 6.5 + 7 = 13.5.
    if (state.current_speed <= 0)
        state.current_speed = instant;
    else if (instant == 0 && state.rows.empty())
        state.current_speed = 0;  // nothing in flight and nothing arrived: the run is idle
    else
        state.current_speed = 0.65 * state.current_speed + 0.35 * instant;
    push_speed_sample(state, to_count(instant));

    // Failed bytes will not arrive in this run and are left out of the estimate: a total of 100
    // with 60 done and 15 failed leaves 25. Both subtractions stop at zero.
    const std::uint64_t done = done_bytes(state);
    const std::uint64_t total = effective_total(state);
    std::uint64_t rest = total > done ? total - done : 0;
    rest = rest > state.failed_bytes ? rest - state.failed_bytes : 0;
    // Stays empty below one byte per second, which avoids a division by zero and absurd times. 25
    // bytes at 10 per second round up to 3 seconds.
    std::optional<std::uint64_t> eta;
    if (rest == 0)
        eta = 0;
    else if (state.current_speed >= 1)
        eta = to_count(std::ceil(static_cast<double>(rest) / state.current_speed));
    if (eta != state.eta) {
        state.eta = eta;
        state.dirty = true;
    }
}

// Asks for frames while something changes with time alone. A spring must be both near its target
// and slow, since one that is swinging through the target is not at rest.
bool still_moving(const UiState& state) {
    if (std::abs(state.overall_shown - overall_fraction(state)) >= kSettled ||
        std::abs(state.overall_velocity) >= kStill)
        return true;
    const auto& cooldown = state.scheduler.cooldown_remaining;
    if (cooldown && cooldown->count() > 0)
        return true;
    return std::any_of(state.rows.begin(), state.rows.end(), [](const FileRow& r) {
        return std::abs(r.shown_fraction - r.target_fraction) >= kSettled ||
               std::abs(r.velocity) >= kStill || r.retry_wait.has_value() ||
               r.phase == FilePhase::VerifyMd5;
    });
}

}  // namespace

// Zero or one file gives 5 rows, two give 6, three give 7 and more give 8. A terminal that is too
// narrow or too low gets at most 2.
std::uint16_t dashboard_height(std::uint64_t file_count, ConsoleSize size) {
    const std::uint16_t wanted = file_count == 0   ? 5
                                 : file_count <= 3 ? static_cast<std::uint16_t>(file_count + 4)
                                                   : 8;
    if (size.columns < 48 || size.rows < wanted)
        return std::min<std::uint16_t>(size.rows, 2);
    return wanted;
}

bool dashboard_tick(UiState& state, std::chrono::steady_clock::time_point now,
                    const std::optional<SchedulerSnapshot>& snapshot) {
    if (snapshot)
        apply_event(state, ProgressEvent::SchedulerStatus{*snapshot}, now);
    // A time that is not later than the last tick counts as no time passed, so the animation never
    // runs backwards.
    const nanoseconds dt = now > state.last_tick ? now - state.last_tick : nanoseconds(0);
    state.last_tick = now;
    advance_spinner(state, dt);
    advance_bars(state, dt);
    sample_speed(state, dt);
    return state.dirty || still_moving(state);
}

}  // namespace larkfetch
