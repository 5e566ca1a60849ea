/*
 * Runs the real plain reporter coroutine against scripted events and compares everything it writes
 * to standard output. Each test fills a Script with a start configuration and events; run_reporter
 * queues them on a channel, spawns the reporter on an io_context and captures file descriptor 1
 * until it ends. The tests cover which events print a line, what ends a run, and how outside text
 * is written for pipes and for terminals.
 */
#include "ui/plain_reporter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/capture_fd.hpp"

namespace larkfetch {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

const TerminalCaps kUnicode{false, false, ColourLevel::None};
const TerminalCaps kAscii{true, false, ColourLevel::None};

// The id comes first here but last in the event. It has to match the one given to started() when a
// test uses both for the same file.
ProgressEvent finished(std::uint64_t id, std::string name, FinishOutcome outcome) {
    return ProgressEvent::FileFinished{std::move(name), std::move(outcome), FileId{id}};
}

ProgressEvent started(std::uint64_t id, std::string name, std::uint64_t size) {
    return ProgressEvent::FileStarted{size, std::move(name), std::nullopt, FileId{id}, 4};
}

// With close left false, the sender outlives the reporter, so the script needs a RunFinished event
// to end the run.
struct Script {
    UiStartConfig config;
    std::vector<ProgressEvent> events;
    // Drop the only sender after the events, so the reporter sees the channel close.
    bool close = false;
};

// Queues the whole script on a real channel, then runs the reporter to its end on its own
// io_context, and returns what it wrote to standard output.
std::string run_reporter(Script script, TerminalCaps caps, bool to_terminal = false) {
    asio::io_context io;
    auto [sender, receiver] = make_event_channel<ProgressEvent>();
    // Held in an optional so that it can be destroyed early; otherwise it lives until this
    // function returns.
    std::optional<ProgressSender> kept(std::move(sender));
    // Everything is sent before the reporter starts, so the channel must take the whole script
    // with nobody reading yet.
    for (const ProgressEvent& e : script.events)
        EXPECT_TRUE(kept->send(e));
    // Events already queued are still delivered after this; the reporter sees the close only
    // behind them.
    if (script.close)
        kept.reset();
    bool ended = false;
    std::string out = testing::capture_fd(1, [&] {
        // The terminal flag is passed in rather than detected, because the captured descriptor is
        // not a terminal and the gated form could not be tested otherwise.
        asio::co_spawn(
            io,
            run_plain_reporter(std::move(script.config), std::move(receiver), caps, to_terminal),
            [&](std::exception_ptr) { ended = true; });
        // Returns as soon as no work is left. The limit turns a reporter that never ends into a
        // failed check below instead of a test that hangs.
        io.run_for(std::chrono::seconds(10));
    });
    EXPECT_TRUE(ended);
    return out;
}

TEST(PlainReporterTest, PrintsOneLinePerFinishedFileThenTheSummary) {
    Script script;
    script.config.file_count = 3;
    script.config.total_bytes = 3072;
    // These two files make up the "2 warnings" of the summary; none of the events adds another.
    script.config.private_skipped_count = 2;
    script.config.queue = {{1024, "a.bin", 4}, {1024, "b.bin", 4}, {1024, "c.bin", 4}};
    // Start, transfer, status and hash events print nothing, so the ten events before RunFinished
    // give just three lines.
    script.events = {
        started(0, "a.bin", 1024),
        ProgressEvent::TransferStarted{1024, FileId{0}, 0},
        ProgressEvent::Progress{1024, FileId{0}, 1024, 1024},
        ProgressEvent::FileStatus{std::nullopt, std::nullopt, FileId{0}, std::nullopt,
                                  FilePhase::VerifyMd5},
        ProgressEvent::HashProgress{1024, FileId{0}, 1024},
        finished(0, "a.bin", FinishOutcome::Completed{milliseconds(2500), 1024, true}),
        started(1, "b.bin", 1024),
        finished(1, "b.bin", FinishOutcome::Skipped{1024, true}),
        started(2, "c.bin", 1024),
        // A message quoting bytes that are not UTF-8 still comes out as text.
        finished(2, "c.bin", FinishOutcome::Failed{"HTTP error 404 Not Found: gone \xff"}),
        ProgressEvent::RunFinished{},
    };
    EXPECT_EQ(run_reporter(std::move(script), kUnicode),
              "✓ a.bin  (1.00KB in 2.50s, MD5 ok)\n"
              "↷ b.bin  (skipped, already exists)\n"
              "✗ c.bin  (HTTP error 404 Not Found: gone \uFFFD)\n"
              "✗ Completed: 1 ok · 1 skipped · 2 warnings · 1 failed\n"
              "\n"
              "Needs attention:\n"
              "  Skipped private files:\n"
              "    ! 2 private files skipped (supply -b/--cookies to download private files)\n"
              "  Transfer errors:\n"
              "    ✗ c.bin: HTTP error 404 Not Found: gone \uFFFD\n");
}

// Events queued behind RunFinished are still printed and counted before the single summary: "b"
// and "c" bring the first case to 3 ok. RunInterrupted only changes the head line, and in that
// case the closed channel ends the run.
TEST(PlainReporterTest, HowTheRunEnds) {
    const auto ok = [](std::uint64_t id, const char* name) {
        return finished(id, name, FinishOutcome::Completed{milliseconds(1000), 1, false});
    };
    struct Case {
        const char* what;
        Script script;
        TerminalCaps caps;
        bool to_terminal;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"files that finished just before the run did are still printed, a second end is "
         "ignored",
         {{},
          {ok(0, "a"), ProgressEvent::RunFinished{}, ok(1, "b"), ProgressEvent::RunFinished{},
           ok(2, "c")}},
         kAscii,
         false,
         "+ a  (1B in 1.00s)\n"
         "+ b  (1B in 1.00s)\n"
         "+ c  (1B in 1.00s)\n"
         "+ Completed: 3 ok | 0 skipped\n"},
        {"every sender gone without an end: the summary is printed all the same",
         {{}, {ok(0, "a"), ProgressEvent::RunInterrupted{}}, true},
         kAscii,
         false,
         "+ a  (1B in 1.00s)\n"
         "x Interrupted: 1 ok | 0 skipped. Run the command again to resume remaining files.\n"},
        {"nothing happened at all",
         {{}, {}, true},
         kUnicode,
         false,
         "✓ Completed: 0 ok · 0 skipped\n"},
        {"on a terminal, outside text passes the gate",
         {{},
          {finished(0, "a\x1b[2J", FinishOutcome::Failed{"bad\x1b]0;t\x07"}),
           ProgressEvent::RunFinished{}}},
         kAscii,
         true,
         "x a?[2J  (bad?]0;t?)\n"
         "x Completed: 0 ok | 0 skipped | 1 failed\n"
         "\n"
         "Needs attention:\n"
         "  Transfer errors:\n"
         "    x a?[2J: bad?]0;t?\n"},
    };
    // The cases are const, so each call works on its own copy of the script, which run_reporter
    // may then move from.
    for (const Case& c : cases)
        EXPECT_EQ(run_reporter(c.script, c.caps, c.to_terminal), c.want) << c.what;
}

}  // namespace
}  // namespace larkfetch
