/*
 * Builds UiState values by hand, draws them into an off-screen CellBuffer and compares the text of
 * the rows, mostly at sizes on either side of a layout change. state_with, row and queue_of supply
 * the input, frame_rows draws and reads back, and boxed and spaces spell out the expected row, so
 * a column gained or lost fails the comparison. Several tests keep changing one state between
 * frames, so their statements depend on the order they stand in. Colour is off throughout and only
 * text is compared.
 */
#include "ui/render/dashboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkfetch {
namespace {

const TerminalCaps kUnicode{false, false, ColourLevel::None};
const TerminalCaps kAscii{true, false, ColourLevel::None};

// Joins the text of the spans and drops their styles, so a bar can be compared with a plain
// string.
std::string text_of(const std::vector<Span>& spans) {
    std::string out;
    for (const Span& s : spans)
        out += s.text;
    return out;
}

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

// The file count matters twice: the header shows it as the total, and it decides how many rows the
// card needs before the compact view takes over.
UiState state_with(std::uint64_t file_count, std::string host = "myitem") {
    UiStartConfig config;
    config.host = std::move(host);
    config.file_count = file_count;
    return new_ui_state(config, {});
}

// The bar and the percentage are drawn from shown_fraction. The target gets the same value, so the
// two start out in agreement.
FileRow row(std::string name, FilePhase phase, double shown, std::optional<std::uint64_t> size) {
    FileRow r;
    r.name = std::move(name);
    r.phase = phase;
    r.shown_fraction = r.target_fraction = shown;
    r.size = size;
    return r;
}

// Returns h strings, each padded with blanks to the full width w, which is why expected rows must
// spell out their trailing spaces.
std::vector<std::string> frame_rows(const UiState& state, std::uint16_t w, std::uint16_t h,
                                    const TerminalCaps& caps = kUnicode) {
    CellBuffer frame(w, h);
    render_dashboard(frame, frame.area(), state, caps);
    std::vector<std::string> out;
    for (std::uint16_t y = 0; y < h; ++y)
        out.push_back(frame.row_text(y));
    return out;
}

// The frame costs four columns, a border and a space on each side, so the content must be w - 4
// columns wide: 76 for a frame of 80, 66 for one of 70.
std::string boxed(const std::string& content) {
    return "│ " + content + " │";
}

// The card needs at least 48 columns, plus four fixed rows (two borders, header and total) and a
// row per file up to four. Three files therefore need 4 + 3 = 7 rows, and a terminal of 6 falls
// back to the compact lines however wide it is.
TEST(RenderDashboard, CompactViewOnNarrowOrLowTerminals) {
    UiState s = state_with(3);
    const auto narrow = frame_rows(s, 47, 8);
    EXPECT_EQ(narrow[0], "larkfetch · myitem  0/3  ---" + spaces(19));
    EXPECT_EQ(narrow[1], "  0% 0 ok --:--" + spaces(32));
    EXPECT_EQ(narrow[2], spaces(47));
    // Three files need seven rows for the card.
    EXPECT_EQ(frame_rows(s, 100, 6)[0].find("larkfetch"), 0u);
    EXPECT_EQ(frame_rows(s, 100, 7)[0].find("╭"), 0u);

    // The four counters add up to 1 + 2 + 1 + 4 = 8 finished files, more than the file count of 3,
    // so the header below reads 8/8 and not 8/3. The share 0.555 is rounded to 56%.
    s.completed = 1, s.skipped = 2, s.warnings = 1, s.failed = 4, s.overall_shown = 0.555;
    s.eta = 59;
    EXPECT_EQ(frame_rows(s, 47, 2, kAscii)[1], " 56% 1 ok 2 skip !1 x4 00:59" + spaces(19));
    // With a single row only the header line is drawn, and the counters are left out.
    EXPECT_EQ(frame_rows(s, 47, 1)[0], "larkfetch · myitem  8/8  ---" + spaces(19));
}

TEST(RenderDashboard, HeaderAndTotalRowsOfTheCard) {
    UiState s = state_with(1);
    s.total_bytes = 1000;
    const auto rows = frame_rows(s, 80, 5);
    EXPECT_EQ(
        rows[0], "╭" + [] {
            // The line character takes several bytes in UTF-8, so the fill constructor of
            // std::string cannot repeat it. 78 of them and two corners make 80 columns.
            std::string h;
            for (int i = 0; i < 78; ++i)
                h += "─";
            return h;
        }() + "╮");
    EXPECT_EQ(rows[1],
              boxed("larkfetch · myitem" + spaces(25) + "0/1 file  ·  ▁▁▁▁▁▁▁▁▁▁▁▁  ·  ---"));
    EXPECT_EQ(rows[2],
              boxed("TOTAL ──────────────   0%  0B/1000B  0 ok" + spaces(26) + "ETA --:--"));

    // Below 60 columns the count is short; below 80 there is no sparkline.
    UiState many = state_with(12);
    // At 59 columns the content has 55: 18 for the title, 25 blanks and 12 for the count and the
    // speed.
    EXPECT_EQ(frame_rows(many, 59, 8)[1],
              boxed("larkfetch · myitem" + spaces(25) + "0/12  ·  ---"));

    // The fail group is kept first; ok and the bytes go when the row is short.
    UiState failing = state_with(1);
    // Of the 44 content columns the bar keeps only six, and the failures are shown although far
    // more files completed.
    failing.failed = 10, failing.completed = 100;
    EXPECT_EQ(frame_rows(failing, 48, 5)[2],
              boxed("TOTAL ──────   0%  ✗ 10 fail" + spaces(7) + "ETA --:--"));

    // A rate limit shows its cap, and the ETA only when both fit.
    UiState capped = state_with(1);
    // 102400 is 100 * 1024, so the cap reads 100 KB/s. No total size is set here, hence "0B"
    // without a second figure.
    capped.rate_limit = ByteRate{102400};
    EXPECT_EQ(frame_rows(capped, 80, 5)[2], boxed("TOTAL ──────────────   0%  0B  0 ok" +
                                                  spaces(18) + "cap 100 KB/s  ETA --:--"));
}

TEST(RenderDashboard, LongHostsAreCutInTheMiddle) {
    // The host gets what the rest of the header leaves: 76 - 12 for the title - 2 for the gap - 33
    // for count, sparkline and speed = 29 columns, which is 14 characters, the ellipsis and 14
    // more.
    UiState s = state_with(1, "a-very-long-item-identifier-that-will-not-fit-the-header-row");
    EXPECT_EQ(
        frame_rows(s, 80, 5)[1],
        boxed("larkfetch · a-very-long-it…the-header-row  0/1 file  ·  ▁▁▁▁▁▁▁▁▁▁▁▁  ·  ---"));
    // A host name holding a terminal sequence must not act on the terminal. Its two control bytes,
    // ESC and BEL, each become a replacement character, and the printable rest stays as text.
    UiState hostile = state_with(1, "evil\x1b]0;title\x07name");
    EXPECT_NE(frame_rows(hostile, 80, 5)[1].find("│ larkfetch · evil�]0;title�name  "),
              std::string::npos);
}

// 0.55 of 10 cells is five full cells and a half block. In ASCII there is no partial cell, so the
// half is drawn as empty track. Fractions outside 0 to 1 are clamped to an empty or a full bar.
TEST(DrawBar, EighthsOfACell) {
    struct Case {
        double fraction;
        std::size_t cells;
        const char* bar;
    };
    const std::vector<Case> cases = {
        {0.5, 10, "█████─────"}, {0.55, 10, "█████▌────"}, {1.0, 10, "██████████"},
        {0.0, 6, "──────"},      {2.0, 4, "████"},         {-1.0, 4, "────"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(text_of(draw_bar(c.fraction, c.cells, false, kUnicode)), c.bar);
    }
    EXPECT_EQ(text_of(draw_bar(0.55, 10, true, kAscii)), "#####-----");
}

TEST(RenderDashboard, FileRows) {
    UiState s = state_with(1);
    s.total_bytes = 100;
    s.rows.push_back(row("file.bin", FilePhase::Transfer, 0.5, 100));
    EXPECT_EQ(frame_rows(s, 80, 5)[3],
              boxed("▼  file.bin" + spaces(28) + " ████████────────  50%        ---  --"));

    // r refers to the row inside s, so each change below shows in the next frame, on top of
    // whatever the earlier steps left.
    FileRow& r = s.rows[0];
    r.label = "node1.us.archive.org";
    // Without a size a transfer has no percentage and shows "--%". The verifying row further down
    // shows 0% although the size is still unset.
    r.shown_fraction = 0, r.size.reset();
    EXPECT_EQ(frame_rows(s, 80, 5)[3],
              boxed("▼  file.bin" + spaces(28) + " ────────────────  --%        ---  US"));

    // Verification puts its wording where speed and host code stood. Below 80 columns the bar
    // shrinks from 16 cells to 12 and the wording is shortened.
    r.phase = FilePhase::VerifyMd5;
    s.spinner_frame = 1;
    EXPECT_EQ(frame_rows(s, 80, 5)[3],
              boxed("◓  file.bin" + spaces(28) + " ────────────────   0%  verifying MD5"));
    EXPECT_EQ(frame_rows(s, 79, 5)[3],
              boxed("◓  file.bin" + spaces(35) + " ────────────   0% verify MD5"));

    r.phase = FilePhase::RetryWait;
    r.name = "big.iso";
    // Waits are shown in whole seconds, rounded down: 7300 ms reads 07s, and 400 ms further down
    // reads 00s.
    r.retry_wait = std::chrono::milliseconds(7300);
    s.scheduler.ceiling = 2;
    s.scheduler.success_streak = 1;
    EXPECT_EQ(frame_rows(s, 80, 5)[3],
              boxed("▲  big.iso" + spaces(24) + "  cooldown 07s  ceiling 2/4  recovery ●○○○"));
    EXPECT_EQ(frame_rows(s, 60, 5)[3],
              boxed("▲  big.iso" + spaces(21) + "  cooldown 07s  2/4  ●○○○"));
    r.retry_wait = std::chrono::milliseconds(400);
    // Out-of-range values are clamped for display: a ceiling of 0 reads 1/4, and a streak of 6
    // fills the four dots and no more.
    s.scheduler.ceiling = 0, s.scheduler.success_streak = 6;
    EXPECT_EQ(frame_rows(s, 60, 5)[3],
              boxed("▲  big.iso" + spaces(21) + "  cooldown 00s  1/4  ●●●●"));
}

// The phase a status event gives a file is the glyph at the head of its row, in both sets.
TEST(RenderDashboard, AStatusEventGivesTheRowItsPhaseGlyph) {
    struct Case {
        FilePhase phase;
        const char* unicode;
        const char* ascii;
    };
    const std::vector<Case> cases = {
        {FilePhase::Transfer, "\xE2\x96\xBC", "v"},   // ▼
        {FilePhase::Resume, "\xE2\x96\xBA", ">"},     // ►
        {FilePhase::Redirect, "\xC2\xBB", "~"},       // »
        {FilePhase::VerifyMd5, "\xE2\x97\x90", "#"},  // ◐, the spinner's first frame
        {FilePhase::RetryWait, "\xE2\x96\xB2", "!"},  // ▲
    };
    for (const Case& c : cases) {
        UiState s = state_with(1);
        // The start event has to come first: the new state holds no rows, and the shared FileId{0}
        // ties the status to the row.
        apply_event(s, ProgressEvent::FileStarted{100, "file.bin", std::nullopt, FileId{0}, 1}, {});
        apply_event(
            s,
            ProgressEvent::FileStatus{std::nullopt, std::nullopt, FileId{0}, std::nullopt, c.phase},
            {});
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the row differs from phase to phase.
        EXPECT_EQ(frame_rows(s, 80, 5)[3].rfind(
                      std::string("\xE2\x94\x82 ") + c.unicode + "  file.bin", 0),
                  0u)
            << frame_rows(s, 80, 5)[3];
        EXPECT_EQ(
            frame_rows(s, 80, 5, kAscii)[3].rfind(std::string("| ") + c.ascii + "  file.bin", 0),
            0u)
            << frame_rows(s, 80, 5, kAscii)[3];
    }
}

// The code must be exactly two letters, directly before archive.org, with a non-empty node name in
// front. Surrounding blanks and one trailing dot are tolerated, and the result is in upper case.
TEST(ShortHostLabel, OnlyTwoLetterDataNodeCodesOfTheService) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"node1.us.archive.org", "US"},      {"node1.usa.archive.org", std::nullopt},
        {"us.archive.org", std::nullopt},    {"node1.u1.archive.org", std::nullopt},
        {"node1.us.archive.org.", "US"},     {" ia8.eu.archive.org ", "EU"},
        {"a..us.archive.org", std::nullopt}, {"node1.us.example.org", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [host, code] : cases) {
        SCOPED_TRACE(host.value_or("(none)"));
        EXPECT_EQ(short_host_label(host), code);
    }
}

std::vector<QueueItem> queue_of(std::size_t n) {
    std::vector<QueueItem> q;
    for (std::size_t i = 0; i < n; ++i)
        q.push_back(QueueItem{2048, "q" + std::to_string(i) + ".bin", 4});
    return q;
}

TEST(RenderDashboard, WaitingStatesAndQueueLines) {
    // Four files in eight rows give four file slots, rows 3 to 6. Active files take them first,
    // queued files share the remainder, and unused slots stay blank inside the frame.
    UiState s = state_with(4);
    // Nothing started: "Preparing" below 60 columns or without a queue, queue lines otherwise.
    EXPECT_EQ(frame_rows(s, 70, 8)[3], boxed("Preparing transfers..." + spaces(44)));
    s.queue.assign({QueueItem{2048, "a.bin", 4}, QueueItem{std::nullopt, "b.bin", 4}});
    EXPECT_EQ(frame_rows(s, 50, 8)[3], boxed("Preparing transfers..." + spaces(24)));
    auto rows = frame_rows(s, 70, 8);
    EXPECT_EQ(rows[3], boxed("○  a.bin" + spaces(52) + "2.00KB"));
    EXPECT_EQ(rows[4], boxed("○  b.bin" + spaces(55) + "---"));
    EXPECT_EQ(rows[5], boxed(spaces(66)));

    // Three active rows leave one slot for ten queued files.
    for (const std::string name : {"x", "y", "z"})
        s.rows.push_back(row(name, FilePhase::Transfer, 0, 10));
    const auto ten = queue_of(10);
    s.queue.assign(ten.begin(), ten.end());
    EXPECT_EQ(frame_rows(s, 70, 8)[6], boxed("○  q0.bin" + spaces(40) + "2.00KB  (+9 more)"));
    // Two free slots now: the first names q0 and the second counts the other nine. With a single
    // slot above, both had to share a line.
    s.rows.pop_back();
    rows = frame_rows(s, 70, 8);
    EXPECT_EQ(rows[5], boxed("○  q0.bin" + spaces(51) + "2.00KB"));
    EXPECT_EQ(rows[6], boxed("○  +9 more in queue" + spaces(47)));

    // With five rows in flight only four are drawn and no queue line.
    for (const std::string name : {"u", "v", "w"})
        s.rows.push_back(row(name, FilePhase::Transfer, 0, 10));
    rows = frame_rows(s, 70, 8);
    // The rows are now x, y, u, v and w. The fourth slot holds v, w is not drawn, and the bottom
    // border follows at once.
    EXPECT_EQ(rows[6].find("│ ▼  v "), 0u);
    EXPECT_EQ(rows[7].find("╰"), 0u);

    // No row and a host cooldown.
    UiState cooling = state_with(2);
    // With neither an active nor a queued file, the cooldown message takes the place of "Preparing
    // transfers...". 12500 ms is cut to 12s.
    cooling.scheduler.cooldown_remaining = std::chrono::milliseconds(12500);
    cooling.scheduler.ceiling = 3;
    EXPECT_EQ(frame_rows(cooling, 70, 8)[3], boxed("Host cooldown 12s  ceiling 3/4" + spaces(36)));
}

}  // namespace
}  // namespace larkfetch
