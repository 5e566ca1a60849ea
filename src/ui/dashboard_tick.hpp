#pragma once
// What moves the live dashboard between events: bar springs, retry countdowns, the verify
// spinner, the run's speed samples and the time left. Pure functions of the state and the
// instants they are given.

#include <chrono>
#include <cstdint>
#include <optional>

#include "downloader/progress_types.hpp"
#include "term/caps.hpp"
#include "ui/state/ui_state.hpp"

namespace larkfetch {

inline constexpr std::chrono::milliseconds kDashboardTick{33};

// Rows of the inline viewport: 5 for no file, files + 4 up to 3 files, 8 from 4 files; on a
// terminal narrower than 48 columns or too low for that, 2 rows (or 1 on a one-row terminal).
std::uint16_t dashboard_height(std::uint64_t file_count, ConsoleSize size);

// Advances everything that depends on time to `now`, with the scheduler's snapshot when there
// is a scheduler. True when the dashboard must be redrawn: something visible changed, or a bar,
// a countdown, a cooldown or a spinner is still moving.
bool dashboard_tick(UiState& state, std::chrono::steady_clock::time_point now,
                    const std::optional<SchedulerSnapshot>& snapshot);

}  // namespace larkfetch
