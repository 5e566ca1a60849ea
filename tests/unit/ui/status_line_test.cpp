#include "ui/status_text.hpp"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "support/stdout_capture.hpp"
#include "ui/status_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkfetch {
namespace {

// The first flag selects the ASCII glyphs and the `...` ellipsis, the last the colour level.
const TerminalCaps kUnicodePlain{false, false, ColourLevel::None};
const TerminalCaps kAsciiPlain{true, false, ColourLevel::None};

TEST(StatusTextTest, FitsTextToTheConsoleLeavingRoomForTheGlyph) {
    struct Case {
        std::string text;
        std::uint16_t width;
        const char* ellipsis;
        std::string want;
    };
    // The text gets the width minus 3 columns. At 13 the ten letters just fit; at 10 there are 7
    // columns, so six letters and `…`, or four and `...`. Japanese characters take two columns
    // each: at width 9 there is room for 6, where two characters and the ellipsis use 5 and a
    // third would need 7. In the last case the escape lies beyond the cut, so no reset is added.
    const std::vector<Case> cases = {
        {"abcdefghij", 13, "…", "abcdefghij"},
        {"abcdefghij", 12, "…", "abcdefgh…"},
        {"abcdefghij", 10, "…", "abcdef…"},
        {"abcdefghij", 10, "...", "abcd..."},
        // The ellipsis alone is wider than the room: dropped, nothing of the text kept.
        {"abcdefghij", 5, "...", ""},
        {"abcdefghij", 6, "...", "..."},
        {"abcdefghij", 4, "…", "…"},
        {"abcdefghij", 3, "…", ""},
        {"abcdefghij", 0, "…", ""},
        // A wide character that would cross the cut is dropped whole.
        {"日本語テキスト", 10, "…", "日本語…"},
        {"日本語テキスト", 9, "…", "日本…"},
        // Escape sequences cost nothing, survive whole, and a cut ends with a reset.
        {"\x1b[1mChecking\x1b[0m 3 files", 12, "…", "\x1b[1mChecking\x1b[0m…\x1b[0m"},
        {"\x1b[1mChecking\x1b[0m 3 files", 19, "…", "\x1b[1mChecking\x1b[0m 3 files"},
        {"ab\x1b[1mcdefgh", 7, "…", "ab\x1b[1mc…\x1b[0m"},
        {"abcdefgh\x1b[1m", 7, "…", "abc…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_status_text(c.text, c.width, c.ellipsis), c.want)
            << c.text << " at " << c.width;
    }
}

TEST(StatusTextTest, FramesClearTheLineThenDrawGlyphAndText) {
    // A frame erases the line and returns to column 0 before it draws, so a shorter text leaves
    // nothing of a longer one behind.
    EXPECT_EQ(spinner_frame(SpinnerStyle::Braille, 0, kUnicodePlain, "abcdefghij", 10),
              "\x1b[2K\r⠋ abcdef…");
    EXPECT_EQ(spinner_frame(SpinnerStyle::Braille, 0, kAsciiPlain, "abcdefghij", 10),
              "\x1b[2K\r- abcd...");
    // A console of 3 columns or less shows only the glyph.
    EXPECT_EQ(spinner_frame(SpinnerStyle::Quadrant, 1, kUnicodePlain, "text", 3), "\x1b[2K\r◓ ");
    // Painted: braille in amber without bold, quadrants in the success style with bold.
    EXPECT_EQ(spinner_frame(SpinnerStyle::Braille, 1, {false, false, ColourLevel::Basic}, "go", 80),
              "\x1b[2K\r\x1b[38;5;3m⠙\x1b[39m go");
    EXPECT_EQ(
        spinner_frame(SpinnerStyle::Quadrant, 2, {false, false, ColourLevel::Basic}, "go", 80),
        "\x1b[2K\r\x1b[38;5;2m\x1b[1m◑\x1b[0m go");
}

TEST(StatusTextTest, SpinnerGlyphsCycle) {
    std::vector<std::string> ascii, quadrants;
    for (std::uint64_t i = 0; i < 5; ++i) {
        ascii.push_back(spinner_glyph(SpinnerStyle::Braille, i, kAsciiPlain));
        quadrants.push_back(spinner_glyph(SpinnerStyle::Quadrant, i, kUnicodePlain));
    }
    EXPECT_EQ(ascii, (std::vector<std::string>{"-", "\\", "|", "/", "-"}));
    EXPECT_EQ(quadrants, (std::vector<std::string>{"◐", "◓", "◑", "◒", "◐"}));
    EXPECT_EQ(spinner_glyph(SpinnerStyle::Quadrant, 7, kAsciiPlain), "#");
    EXPECT_EQ(spinner_glyph(SpinnerStyle::Braille, 19, kUnicodePlain), "⠏");
    // The counter wraps without skipping a frame.
    EXPECT_EQ(spinner_glyph(SpinnerStyle::Braille, UINT64_MAX, kAsciiPlain), "/");
}

TEST(StatusTextTest, ResultLineIsTheMarkAndTheMessage) {
    EXPECT_EQ(status_result_line("Ready", kUnicodePlain), "✓ Ready\n");
    EXPECT_EQ(status_result_line("Ready", kAsciiPlain), "+ Ready\n");
    // Just the mark is painted; the styling inside the message is passed on as it came.
    EXPECT_EQ(status_result_line("\x1b[1mChecking\x1b[0m", {false, false, ColourLevel::Basic}),
              "\x1b[38;5;2m\x1b[1m✓\x1b[0m \x1b[1mChecking\x1b[0m\n");
}

// --- The line on a real terminal -------------------------------------------------------------

using testing::StdoutCapture;

// Counts matches that do not overlap. `needle` must not be empty, or the search position would
// never advance.
std::size_t count_of(const std::string& hay, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos;
         at = hay.find(needle, at + needle.size()))
        ++n;
    return n;
}

TEST(StatusLineTest, RedirectedOutputShowsOnlyTheResultLine) {
    StdoutCapture capture(false);
    boost::asio::io_context io;
    {
        StatusLine line = start_status_line("Fetching metadata", io.get_executor());
        set_status_text(line, "Still fetching");
        // Gives a spinner time to tick, so its absence from the output means something. The run
        // after the scope does the same for writes that come after the line is gone.
        io.run_for(std::chrono::milliseconds(100));
        print_status_line(line, "Ready");
    }
    io.run_for(std::chrono::milliseconds(10));
    EXPECT_EQ(capture.output(), "+ Ready\n");
}

TEST(StatusLineTest, SpinnerCyclesItsFramesAndStopsAtTheClear) {
    StdoutCapture capture(true);
    boost::asio::io_context io;
    StatusLine line = start_status_line("working", io.get_executor());
    io.run_for(std::chrono::milliseconds(300));
    set_status_text(line, "a text much longer than the forty columns of this console");
    io.run_for(std::chrono::milliseconds(200));
    clear_status_line(line);
    // Keeps the loop running after the clear, so that a tick still pending would show up in the
    // output.
    io.run_for(std::chrono::milliseconds(200));
    const std::string out = capture.output();

    // Split into frames at the line clears; the last piece is the final clear.
    std::vector<std::string> frames;
    for (std::size_t at = out.find(kClearLine); at != std::string::npos;) {
        const std::size_t next = out.find(kClearLine, at + kClearLine.size());
        frames.push_back(out.substr(at + kClearLine.size(), next == std::string::npos
                                                                ? std::string::npos
                                                                : next - at - kClearLine.size()));
        at = next;
    }
    // At least one drawn frame, plus the empty piece that follows the final clear.
    ASSERT_GE(frames.size(), 2u) << out;
    EXPECT_TRUE(out.starts_with(kClearLine)) << out;
    EXPECT_EQ(frames.back(), "") << "nothing may follow the clear: " << out;
    frames.pop_back();
    const char* glyphs[] = {"-", "\\", "|", "/"};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string& f = frames[i];
        // Strict glyph order shows that no frame is skipped or drawn twice, and that changing the
        // text does not restart the cycle.
        EXPECT_TRUE(f.starts_with(std::string(glyphs[i % 4]) + " ")) << i << ": " << f;
        EXPECT_TRUE(f.ends_with(" working") || f.ends_with("...")) << f;
        // Glyph, space and text stay within the console width.
        EXPECT_LE(f.size(), 40u - 1) << f;
    }
    // Dropping a line that was already cleared does not clear it again.
    const std::size_t clears = count_of(out, kClearLine);
    { StatusLine gone = std::move(line); }
    io.run_for(std::chrono::milliseconds(20));
    // `out` was already taken from the capture, so it is joined with what has come since.
    EXPECT_EQ(count_of(out + capture.output(), kClearLine), clears);
}

TEST(StatusLineTest, DelayedLineClearedEarlyNeverDraws) {
    StdoutCapture capture(true);
    boost::asio::io_context io;
    {
        StatusLine line = start_delayed_status_line("Checking 0/3 files", io.get_executor());
        // Clearing writes its erase sequence even though nothing was drawn yet. The 250 ms run
        // that follows shows that the delayed start was cancelled as well.
        clear_status_line(line);
    }
    io.run_for(std::chrono::milliseconds(250));
    EXPECT_EQ(capture.output(), kClearLine);
}

TEST(StatusLineTest, DroppingARunningLineErasesIt) {
    StdoutCapture capture(true);
    boost::asio::io_context io;
    {
        StatusLine line = start_status_line("busy", io.get_executor());
        io.run_for(std::chrono::milliseconds(50));
    }
    io.run_for(std::chrono::milliseconds(100));
    const std::string out = capture.output();
    EXPECT_TRUE(out.starts_with(std::string(kClearLine) + "- busy")) << out;
    EXPECT_TRUE(out.ends_with(kClearLine)) << out;
}

TEST(StatusLineTest, GuardClearsTheLineOnlyWhenNobodyEndedIt) {
    struct Case {
        const char* name;
        std::function<void(const StatusLine&, StatusLineGuard&)> before_scope_end;
        std::string want;
        bool finished;
    };
    const std::string clear(kClearLine);
    // The expected text has at most one clear, so the guard must notice that a line was already
    // printed or cleared. After release it does nothing, and the line stays unfinished.
    const Case cases[] = {
        {"early return", [](const StatusLine&, StatusLineGuard&) {}, clear, true},
        {"printed", [](const StatusLine& l, StatusLineGuard&) { print_status_line(l, "done"); },
         clear + "+ done\n", true},
        {"cleared", [](const StatusLine& l, StatusLineGuard&) { clear_status_line(l); }, clear,
         true},
        {"released", [](const StatusLine&, StatusLineGuard& g) { g.release(); }, "", false},
    };
    for (const auto& c : cases) {
        StdoutCapture capture(true);
        StatusLine line = start_status_line("step", std::nullopt);
        {
            StatusLineGuard guard(line);
            c.before_scope_end(line, guard);
        }
        // Read while `line` is still alive: destroying an unfinished line erases it, and in the
        // released case that would add a clear to the output.
        EXPECT_EQ(capture.output(), c.want) << c.name;
        EXPECT_EQ(line.finished(), c.finished) << c.name;
    }
}

}  // namespace
}  // namespace larkfetch
