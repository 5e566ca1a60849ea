/*
 * Checks the text printed when there is no live display: one line per finished file, and the
 * summary at the end of a run. file_result_line works from a single FileFinished event, while
 * plain_run_summary reads the counters and issues of a UiState. Most summary tests fill that state
 * by hand; one builds it with new_ui_state and apply_event, so that event handling and both kinds
 * of output are checked together. An optional last argument replaces control characters for
 * terminals, and without it outside text is passed on unchanged.
 */
#include "ui/plain_lines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace larkfetch {
namespace {

// Leaves the file id at its default, which is enough here because neither the result lines nor the
// issue entries print it.
ProgressEvent::FileFinished finished(std::string name, FinishOutcome outcome) {
    ProgressEvent::FileFinished e{std::move(name), std::move(outcome)};
    return e;
}

// The flag in Completed adds "MD5 ok", and the one in Skipped chooses between "already exists" and
// "already verified". The size of a skipped file and the two digests of a mismatch stay out of the
// line; the digests appear in the summary instead.
TEST(FileResultLineTest, EachOutcomeHasItsMarkAndDetail) {
    using std::chrono::milliseconds;
    const TerminalCaps unicode{false, false, ColourLevel::None};
    const TerminalCaps ascii{true, false, ColourLevel::None};
    struct Case {
        ProgressEvent::FileFinished event;
        TerminalCaps caps;
        const char* want;
    };
    const std::vector<Case> cases = {
        {finished("dir/a.bin", FinishOutcome::Completed{milliseconds(2500), 1024, true}), unicode,
         "✓ dir/a.bin  (1.00KB in 2.50s, MD5 ok)"},
        {finished("dir/a.bin", FinishOutcome::Completed{milliseconds(2500), 1024, false}), unicode,
         "✓ dir/a.bin  (1.00KB in 2.50s)"},
        {finished("a.bin", FinishOutcome::Completed{std::chrono::seconds(61), 0, true}), ascii,
         "+ a.bin  (0B in 1m 1s, MD5 ok)"},
        {finished("a.bin", FinishOutcome::Skipped{5, true}), unicode,
         "↷ a.bin  (skipped, already exists)"},
        {finished("a.bin", FinishOutcome::Skipped{5, false}), ascii,
         "> a.bin  (skipped, already verified)"},
        {finished("a.bin", FinishOutcome::Md5Mismatch{"00", "11"}), unicode,
         "! a.bin  (MD5 mismatch, kept .part)"},
        {finished("a.bin", FinishOutcome::Failed{"HTTP error 403 Forbidden: denied"}), ascii,
         "x a.bin  (HTTP error 403 Forbidden: denied)"},
        {finished("a.bin", FinishOutcome::Failed{"boom"}), unicode, "✗ a.bin  (boom)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_result_line(c.event, c.caps), c.want);
}

// A bold mark is closed with a full reset (0m), since that ends the bold as well, while text that
// is only coloured is closed with 39m, which restores just the foreground. The file name between
// them stays unpainted.
TEST(FileResultLineTest, MarksAreBoldExceptTheMutedSkipMark) {
    const TerminalCaps basic{false, false, ColourLevel::Basic};
    EXPECT_EQ(file_result_line(finished("a", FinishOutcome::Skipped{1, true}), basic),
              "\x1b[38;5;8m↷\x1b[39m a  \x1b[38;5;8m(skipped, already exists)\x1b[39m");
    EXPECT_EQ(file_result_line(finished("a", FinishOutcome::Failed{"no"}), basic),
              "\x1b[38;5;1m\x1b[1m✗\x1b[0m a  \x1b[38;5;1m(no)\x1b[39m");
    EXPECT_EQ(file_result_line(finished("a", FinishOutcome::Md5Mismatch{}), basic),
              "\x1b[38;5;3m\x1b[1m!\x1b[0m a  \x1b[38;5;3m(MD5 mismatch, kept .part)\x1b[39m");
    // A zero duration still prints as 0.00s, so the detail keeps its shape for files that finish
    // at once.
    EXPECT_EQ(
        file_result_line(finished("a", FinishOutcome::Completed{{}, 1, false}),
                         {false, false, ColourLevel::TrueColour}),
        "\x1b[38;2;139;184;126m\x1b[1m✓\x1b[0m a  \x1b[38;2;196;182;164m(1B in 0.00s)\x1b[39m");
}

TEST(FileResultLineTest, OutsideTextIsKeptForPipesAndMadeSafeForTerminals) {
    const TerminalCaps caps{true, false, ColourLevel::None};
    // U+009B is a control character that takes two bytes in UTF-8, yet it becomes a single "?"
    // below: replacement goes by character, not by byte.
    const auto event = finished("a\u009b2J.bin", FinishOutcome::Failed{"bad\x1b]0;title\x07"});
    EXPECT_EQ(file_result_line(event, caps), "x a\u009b2J.bin  (bad\x1b]0;title\x07)");
    EXPECT_EQ(file_result_line(event, caps, true), "x a?2J.bin  (bad?]0;title?)");
}

// --- End-of-run summary ---------------------------------------------------------------------

const TerminalCaps kUnicode{false, false, ColourLevel::None};
const TerminalCaps kAscii{true, false, ColourLevel::None};

// The cases fill this by position, so the order of the fields matters: {1, 1, 1, 2} means one
// completed, one skipped, one warning and two failed.
struct Counts {
    std::uint64_t completed = 0, skipped = 0, warnings = 0, failed = 0;
    bool interrupted = false;
};

// Sets the counters without adding issues, so a state with failures gives only the head line
// unless a test fills in issues itself.
UiState state_with(Counts c) {
    UiState state;
    state.completed = c.completed;
    state.skipped = c.skipped;
    state.warnings = c.warnings;
    state.failed = c.failed;
    state.interrupted = c.interrupted;
    return state;
}

// A failure or an interruption outranks warnings, and warnings outrank success, when the mark is
// chosen. The ok and skipped counts are printed even at zero; warnings and failures appear only
// when there are some.
TEST(PlainRunSummaryTest, HeadLineNamesTheWorstOutcome) {
    struct Case {
        Counts counts;
        TerminalCaps caps;
        const char* want;
    };
    const std::vector<Case> cases = {
        {{2, 0, 0, 0}, kUnicode, "✓ Completed: 2 ok · 0 skipped"},
        {{1, 3, 0, 0}, kAscii, "+ Completed: 1 ok | 3 skipped"},
        {{0, 0, 1, 0}, kUnicode, "! Completed: 0 ok · 0 skipped · 1 warning"},
        {{0, 0, 2, 0}, kAscii, "! Completed: 0 ok | 0 skipped | 2 warnings"},
        {{1, 0, 0, 1}, kUnicode, "✗ Completed: 1 ok · 0 skipped · 1 failed"},
        {{1, 1, 1, 2}, kAscii, "x Completed: 1 ok | 1 skipped | 1 warning | 2 failed"},
        // An interrupted run always reads as unfinished, even with nothing failed.
        {{0, 0, 0, 0, true},
         kUnicode,
         "✗ Interrupted: 0 ok · 0 skipped. Run the command again to resume remaining files."},
        {{3, 0, 0, 1, true},
         kAscii,
         "x Interrupted: 3 ok | 0 skipped | 1 failed. Run the command again to resume remaining "
         "files."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_run_summary(state_with(c.counts), c.caps), c.want);
}

TEST(PlainRunSummaryTest, PlainReporterOutputOfARunWithIssues) {
    using std::chrono::milliseconds;
    // A fixed start time keeps the run independent of the real clock. The three seconds it lasts
    // do not show in the summary.
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    UiStartConfig config;
    config.file_count = 4;
    // This name becomes a warning and an issue before any event arrives. With the mismatch of
    // c.bin it makes the "2 warnings" in the head line, and the summary gives only the count, not
    // the name.
    config.private_skipped_names = {"secret.bin"};
    UiState state = new_ui_state(config, t0);
    const std::vector<ProgressEvent::FileFinished> events = {
        finished("a.bin", FinishOutcome::Completed{milliseconds(2500), 1024, true}),
        finished("b.bin", FinishOutcome::Failed{"Network error: Connection failed: timed out"}),
        finished("c.bin", FinishOutcome::Md5Mismatch{"0123456789abcdef0123456789abcdef",
                                                     "FEDCBA9876543210FEDCBA9876543210"}),
        finished("d/e.bin", FinishOutcome::Failed{"File operation failed: disk full"}),
    };
    std::string out;
    for (const auto& e : events) {
        // The result line needs only the event; apply_event then records the same event in the
        // state that the summary reads after the loop.
        out += file_result_line(e, kUnicode) + "\n";
        apply_event(state, e, t0);
    }
    apply_event(state, ProgressEvent::RunFinished{}, t0 + std::chrono::seconds(3));
    out += plain_run_summary(state, kUnicode) + "\n";

    // Issues are grouped by kind, not by time: the mismatch of c.bin comes before the error of
    // b.bin, although b.bin finished first. Within a group the order of the events is kept.
    EXPECT_EQ(out,
              "✓ a.bin  (1.00KB in 2.50s, MD5 ok)\n"
              "✗ b.bin  (Network error: Connection failed: timed out)\n"
              "! c.bin  (MD5 mismatch, kept .part)\n"
              "✗ d/e.bin  (File operation failed: disk full)\n"
              "✗ Completed: 1 ok · 0 skipped · 2 warnings · 2 failed\n"
              "\n"
              "Needs attention:\n"
              "  MD5 mismatches (archive.org metadata can be stale; .part files kept "
              "unpromoted):\n"
              "    ! c.bin\n"
              "      got      0123456789abcdef0123456789abcdef\n"
              "      expected FEDCBA9876543210FEDCBA9876543210\n"
              "  Skipped private files:\n"
              "    ! 1 private file skipped (supply -b/--cookies to download private files)\n"
              "  Transfer errors:\n"
              "    ✗ b.bin: Network error: Connection failed: timed out\n"
              "    ✗ d/e.bin: File operation failed: disk full\n");
}

TEST(PlainRunSummaryTest, PrivateCountsAddUpAcrossEntries) {
    UiState state = state_with({0, 0, 3, 0});
    // Both entries are merged into one line with 1 + 2 = 3 files, and the plural follows the sum.
    state.issues = {IssueEntry::PrivateSkipped{1}, IssueEntry::PrivateSkipped{2}};
    EXPECT_EQ(plain_run_summary(state, kAscii),
              "! Completed: 0 ok | 0 skipped | 3 warnings\n\nNeeds attention:\n"
              "  Skipped private files:\n"
              "    ! 3 private files skipped (supply -b/--cookies to download private files)");
}

// Warning and failure counts are painted together with their word, unlike ok and skipped. A zero
// count takes the muted colour, as "0 skipped" shows.
TEST(PlainRunSummaryTest, OnlyNumbersOfOkAndSkippedArePainted) {
    UiState state = state_with({1, 0, 1, 1});
    state.issues = {IssueEntry::TransferError{"n", "m"}};
    EXPECT_EQ(plain_run_summary(state, {false, false, ColourLevel::Basic}),
              "\x1b[38;5;1m\x1b[1m✗\x1b[0m \x1b[1mCompleted:\x1b[0m "
              "\x1b[38;5;2m1\x1b[39m ok \x1b[38;5;8m·\x1b[39m \x1b[38;5;8m0\x1b[39m skipped "
              "\x1b[38;5;8m·\x1b[39m \x1b[38;5;3m1 warning\x1b[39m \x1b[38;5;8m·\x1b[39m "
              "\x1b[38;5;1m1 failed\x1b[39m\n\n"
              "\x1b[1mNeeds attention:\x1b[0m\n"
              "  \x1b[38;5;1mTransfer errors:\x1b[39m\n"
              "    \x1b[38;5;1m\x1b[1m✗\x1b[0m \x1b[1mn\x1b[0m: m");
}

TEST(PlainRunSummaryTest, OutsideTextIsKeptForPipesAndMadeSafeForTerminals) {
    UiState state = state_with({0, 0, 1, 1});
    // The digest literal is split because a hex escape takes in every hex digit that follows:
    // written in one piece, the "1" would become part of the escape. The lone 0x9b byte is not
    // valid UTF-8 and must still come out as one "?".
    state.issues = {IssueEntry::Md5Mismatch{"a\x1b[2J", "00",
                                            "\x9b"
                                            "1m"},
                    IssueEntry::TransferError{"b\x07", "bad\r\nmessage"}};
    const std::string raw = plain_run_summary(state, kAscii);
    EXPECT_NE(raw.find("    ! a\x1b[2J\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("    x b\x07: bad\r\nmessage"), std::string::npos) << raw;
    const std::string safe = plain_run_summary(state, kAscii, true);
    EXPECT_NE(safe.find("    ! a?[2J\n"), std::string::npos) << safe;
    EXPECT_NE(safe.find("      expected ?1m"), std::string::npos) << safe;
    // The carriage return and the line feed are replaced one for one, so a message cannot start a
    // new line in the summary.
    EXPECT_NE(safe.find("    x b?: bad??message"), std::string::npos) << safe;
}

}  // namespace
}  // namespace larkfetch
