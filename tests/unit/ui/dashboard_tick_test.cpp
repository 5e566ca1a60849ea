#include "ui/dashboard_tick.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace larkfetch {
namespace {

using std::chrono::milliseconds;
const auto t0 = std::chrono::steady_clock::time_point{};

TEST(DashboardHeight, ByFileCountAndTerminalSize) {
    struct Case {
        std::uint64_t files;
        ConsoleSize size;
        std::uint16_t rows;
    };
    const std::vector<Case> cases = {
        {0, {100, 30}, 5}, {1, {100, 30}, 5},  {2, {100, 30}, 6},
        {3, {100, 30}, 7}, {10, {100, 30}, 8}, {10, {47, 30}, 2},
        {10, {100, 6}, 2}, {10, {100, 1}, 1},  {3, {48, 7}, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dashboard_height(c.files, c.size), c.rows) << c.files << " " << c.size.rows;
}

UiState settled_state() {
    UiState s = new_ui_state(UiStartConfig{}, t0);
    s.overall_shown = overall_fraction(s);
    s.dirty = false;
    return s;
}

TEST(DashboardTick, TheVerifySpinnerStepsEvery125Milliseconds) {
    UiState s = settled_state();
    FileRow r;
    r.phase = FilePhase::VerifyMd5;
    s.rows.push_back(r);
    EXPECT_TRUE(dashboard_tick(s, t0 + milliseconds(400), std::nullopt));
    EXPECT_EQ(s.spinner_frame, 3u);
    EXPECT_EQ(s.spinner_elapsed, milliseconds(25));
    // Nothing verifying: the remainder waits for the next verifying row.
    s.rows.clear();
    dashboard_tick(s, t0 + milliseconds(600), std::nullopt);
    EXPECT_EQ(s.spinner_frame, 3u);
    EXPECT_EQ(s.spinner_elapsed, milliseconds(25));
}

TEST(DashboardTick, SpeedSamplesAndTimeLeft) {
    UiState s = settled_state();
    s.total_bytes = 5'000'000;
    s.file_count = 1;
    s.rows.push_back(FileRow{});
    s.unsampled_bytes = 1'000'000;
    s.current_speed = 1'000'000;
    dashboard_tick(s, t0 + milliseconds(500), std::nullopt);
    EXPECT_DOUBLE_EQ(s.current_speed, 1'350'000);
    EXPECT_EQ(s.speed_history, (std::vector<std::uint64_t>{2'000'000}));
    EXPECT_EQ(s.eta, 4u);  // ceil(5,000,000 / 1,350,000)

    // An idle window with nothing in flight drops the speed at once, and the time left with it.
    s.rows.clear();
    dashboard_tick(s, t0 + milliseconds(1000), std::nullopt);
    EXPECT_EQ(s.current_speed, 0);
    EXPECT_EQ(s.eta, std::nullopt);
    // Nothing left to fetch is 0 s, whatever the speed.
    s.finished_bytes = 5'000'000;
    dashboard_tick(s, t0 + milliseconds(1500), std::nullopt);
    EXPECT_EQ(s.eta, 0u);
}

TEST(DashboardTick, RedrawsOnlyWhileSomethingMoves) {
    UiState s = settled_state();
    EXPECT_FALSE(dashboard_tick(s, t0 + milliseconds(33), std::nullopt));

    FileRow r;
    r.retry_wait = milliseconds(50);
    r.phase = FilePhase::RetryWait;
    s.rows.push_back(r);
    EXPECT_TRUE(dashboard_tick(s, t0 + milliseconds(66), std::nullopt));
    EXPECT_EQ(s.rows[0].retry_wait, milliseconds(17));
    s.dirty = false;
    EXPECT_TRUE(dashboard_tick(s, t0 + milliseconds(99), std::nullopt));
    EXPECT_EQ(s.rows[0].retry_wait, std::nullopt);  // reached zero
    s.dirty = false;
    EXPECT_FALSE(dashboard_tick(s, t0 + milliseconds(132), std::nullopt));

    // A running host cooldown keeps it redrawing; the same snapshot again changes nothing.
    SchedulerSnapshot cooling;
    cooling.cooldown_remaining = milliseconds(3000);
    EXPECT_TRUE(dashboard_tick(s, t0 + milliseconds(165), cooling));
    EXPECT_EQ(s.scheduler, cooling);

    // A bar heading for its target animates with the measured time, however late the tick.
    UiState moving = settled_state();
    FileRow bar;
    bar.target_fraction = 1;
    moving.rows.push_back(bar);
    EXPECT_TRUE(dashboard_tick(moving, t0 + milliseconds(2000), std::nullopt));
    EXPECT_GT(moving.rows[0].shown_fraction, 0.5);
}

}  // namespace
}  // namespace larkfetch
