/*
 * Checks the card printed at the end of a run. The tests start from finished_state, a completed
 * two-file run with fixed times, change the fields under test, and compare the lines from
 * render_summary, as plain text, with the expected card. They cover the outcome in the top edge,
 * the bar and counters, the speed sparkline, and the rows whose arrangement depends on the width.
 */
#include "ui/render/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_texts.hpp"
#include "term/styled.hpp"
#include "utils/format.hpp"

namespace larkfetch {
namespace {

const TerminalCaps kUnicode{false, false, ColourLevel::None};
const TerminalCaps kAscii{true, false, ColourLevel::None};

using test::texts;

UiState finished_state() {
    UiStartConfig config;
    config.host = "myitem";
    config.file_count = 2;
    // Start and finish are fixed points two seconds apart, so the duration is exactly 2.00s and
    // 2048 bytes give an average of 1.0 KB/s.
    const auto start = std::chrono::steady_clock::time_point{};
    UiState s = new_ui_state(config, start);
    s.completed = 2;
    s.transferred_bytes = 2048;
    s.peak_speed = 1024;
    s.finished_at = start + std::chrono::seconds(2);
    return s;
}

TEST(RenderSummary, TheCardOfACompletedRun) {
    const UiState s = finished_state();
    // At 40 columns the content has 36; the counts, the percentage and their gaps take 11, which
    // leaves 25 cells for the bar.
    EXPECT_EQ(texts(render_summary(s, kUnicode, 40)),
              (std::vector<std::string>{
                  "╭─ larkfetch · myitem ──── ✓ complete ─╮",
                  "│ █████████████████████████  2/2  100% │",
                  "│ ✓ 2 ok                speed 1.0 KB/s │",
                  "│ data 2.00KB time 2.00s peak 1.0 KB/s │",
                  "│ dir .                                │",
                  "╰──────────────────────────────────────╯",
              }));
    const auto ascii = texts(render_summary(s, kAscii, 40));
    EXPECT_EQ(ascii[0], "+- larkfetch | myitem ---- + complete -+");
    EXPECT_EQ(ascii[1], "| #########################  2/2  100% |");
    // A width of zero gives no card at all, whereas a small non-zero width is raised to the
    // minimum.
    EXPECT_TRUE(render_summary(s, kUnicode, 0).empty());
    // Never narrower than 16 columns.
    for (const std::string& line : texts(render_summary(s, kUnicode, 10)))
        EXPECT_EQ(display_width(line), 16u) << line;
}

TEST(RenderSummary, TheOutcomeInTheTopEdge) {
    struct Case {
        bool interrupted;
        std::uint64_t failed, warnings;
        const char* outcome;
    };
    // An interruption wins over failures, and failures win over warnings; the first two cases set
    // both to prove the order. A single warning is written in the singular.
    const std::vector<Case> cases = {
        {true, 1, 0, "■ interrupted"}, {false, 1, 2, "✗ 1 failed"}, {false, 0, 1, "! 1 warning"},
        {false, 0, 2, "! 2 warnings"}, {false, 0, 0, "✓ complete"},
    };
    for (const Case& c : cases) {
        UiState s = finished_state();
        s.interrupted = c.interrupted, s.failed = c.failed, s.warnings = c.warnings;
        const std::string top = texts(render_summary(s, kUnicode, 60))[0];
        // The closing edge is part of the searched text, so the outcome must stand at the right
        // end of the line.
        EXPECT_NE(top.find(std::string(" ") + c.outcome + " ─╮"), std::string::npos) << top;
    }
}

TEST(RenderSummary, OutcomeBarAndCounters) {
    UiState s = finished_state();
    // A run of zero files counts as 100%, not as a division by zero, and zero speeds are drawn as
    // dashes.
    s.completed = 0, s.transferred_bytes = 0, s.file_count = 0, s.peak_speed = 0;
    auto lines = texts(render_summary(s, kUnicode, 40));
    EXPECT_EQ(lines[1], "│ ─────────────────────────  0/0  100% │");
    EXPECT_EQ(lines[2], "│ ✓ 0 ok" + std::string(21, ' ') + "speed --- │");
    EXPECT_EQ(lines[3], "│ data 0B   time 2.00s   peak ---" + std::string(6, ' ') + "│");

    // Private files count as warnings but take no bar cells.
    s.file_count = 4, s.completed = 1, s.skipped = 1, s.failed = 1, s.warnings = 3;
    // Two of the three warnings are private files, so one is left for the bar. Four equal counters
    // share 26 cells, one more than before because "50%" is shorter than "100%": 6.5 each, rounded
    // to 7, 7, 6 and 6. The counter row still says 3 warn.
    s.private_skipped = 2;
    lines = texts(render_summary(s, kUnicode, 40));
    EXPECT_EQ(lines[1], "│ ███████░░░░░░░▓▓▓▓▓▓▒▒▒▒▒▒  2/4  50% │");
    EXPECT_EQ(lines[2], "│ ✓ 1 ok  ↷ 1 skip  ! 3 warn  ✗ 1 fail │");
}

TEST(RenderSummary, SparklineOfTheRunFromSixtyFourColumns) {
    UiState s = finished_state();
    // Three samples are stretched over twelve cells, four cells each, and scaled to the highest.
    s.speed_history = {10, 20, 30};
    const std::string row64 = texts(render_summary(s, kUnicode, 64))[2];
    EXPECT_NE(row64.find("speed ▃▃▃▃▆▆▆▆████  1.0 KB/s │"), std::string::npos) << row64;
    const std::string row63 = texts(render_summary(s, kUnicode, 63))[2];
    EXPECT_EQ(row63.find("▃"), std::string::npos) << row63;
    EXPECT_NE(row63.find("speed 1.0 KB/s │"), std::string::npos);

    // An empty history still draws a flat line at the lowest level, so the row keeps its shape.
    s.speed_history.clear();
    const std::string idle = texts(render_summary(s, kUnicode, 80))[2];
    EXPECT_NE(idle.find("speed ▁▁▁▁▁▁▁▁▁▁▁▁  1.0 KB/s"), std::string::npos) << idle;
    // 24 samples: each cell is the mean of two.
    s.speed_history.assign(24, 0);
    s.speed_history[22] = s.speed_history[23] = 70;
    // The first cell averages 10 and 0 to 5, enough against the peak of 70 to rise one level above
    // the zero cells.
    s.speed_history[0] = 10;
    const std::string averaged = texts(render_summary(s, kUnicode, 80))[2];
    EXPECT_NE(averaged.find("speed ▂▁▁▁▁▁▁▁▁▁▁█"), std::string::npos) << averaged;
}

TEST(RenderSummary, StatsDirectoryAndFilterRows) {
    UiState s = finished_state();
    s.destination = "/home/user/downloads/a-long-folder-name/items";
    s.filter = FilterSummary{{"*.pdf", "!*_text.pdf"}, 3, 10};
    auto lines = texts(render_summary(s, kUnicode, 80));
    ASSERT_EQ(lines.size(), 6u);
    // The stats and "dir " use 47 of the 76 content columns, so the path is cut in the middle to
    // 29: 14 characters from each end and the ellipsis.
    EXPECT_EQ(lines[3],
              "│ data 2.00KB   time 2.00s   peak 1.0 KB/s   dir /home/user/dow…der-name/items │");
    EXPECT_EQ(lines[4], "│ filter: *.pdf, !*_text.pdf (3 of 10)" + std::string(41, ' ') + "│");
    // At 60 columns the directory always takes a row of its own.
    lines = texts(render_summary(s, kUnicode, 60));
    EXPECT_EQ(lines[3].find("│ data 2.00KB   time 2.00s   peak 1.0 KB/s  "), 0u) << lines[3];
    // On its own row "dir " and the 45-character path need 49 of 56 columns, so nothing is cut.
    EXPECT_EQ(lines[4].find("│ dir /home/user/downloads/a-long-folder-name/items  "), 0u);
    for (const std::string& line : lines)
        EXPECT_EQ(display_width(line), 60u) << line;
}

}  // namespace
}  // namespace larkfetch
