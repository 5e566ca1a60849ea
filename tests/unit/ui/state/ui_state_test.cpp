/*
 * Exercises the state behind a download progress display by feeding it events at chosen times and
 * checking the resulting fields. The usual path is config_with, then new_ui_state, then
 * apply_event or apply_all, with the derived figures read through functions such as
 * overall_fraction and average_speed. Small builders fill the event structures so that a test
 * names only the values it cares about. No test waits on a real clock: time enters only through
 * the time points passed to events and through last_tick, which some tests set by hand. The last
 * tests call the sampling, spring and rounding helpers directly.
 */
#include "ui/state/ui_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace larkfetch {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// The largest 64-bit count, used both as an extreme input and as the value at which sums must
// stop.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// A fixed instant one hour after the clock's epoch, so it differs from a default-constructed time
// point and t0 - 1s is still after the epoch.
const TimePoint t0{1h};

using Ev = ProgressEvent;

// The braces follow the field order of FileStarted, so reordering those fields breaks this
// builder. The final 1 is the cost, which no test takes from here; the host becomes the row's
// label.
Ev started(std::uint64_t id, std::string name, std::optional<std::uint64_t> size,
           std::optional<std::string> host = "ia800.us.archive.org") {
    return Ev::FileStarted{size, std::move(name), std::move(host), FileId{id}, 1};
}
// Leaves the retry wait and the attempt absent, which matters because an absent value clears the
// one a row already holds, whereas an absent label does not.
Ev status(std::uint64_t id, FilePhase phase, std::optional<std::string> label = std::nullopt) {
    return Ev::FileStatus{std::move(label), std::nullopt, FileId{id}, std::nullopt, phase};
}
// The attempt is the pair of this retry and a fixed limit of 3, so retry 1 shows up in the row as
// {1, 3}.
Ev retry_wait(std::uint64_t id, nanoseconds wait, std::uint32_t retry) {
    return Ev::FileStatus{std::nullopt, wait, FileId{id}, std::pair{retry, 3u},
                          FilePhase::RetryWait};
}
// A nonzero offset means the transfer resumes: those bytes are already done but do not count as
// transferred in this run.
Ev transfer(std::uint64_t id, std::optional<std::uint64_t> total, std::uint64_t offset = 0) {
    return Ev::TransferStarted{total, FileId{id}, offset};
}
// done is the file's absolute position and delta is what this event adds to the run's traffic.
// They are applied separately, so tests may pass a pair that does not agree, such as a delta of 0,
// to move only one of them.
Ev progress(std::uint64_t id, std::uint64_t done, std::uint64_t delta,
            std::optional<std::uint64_t> total = std::nullopt) {
    return Ev::Progress{total, FileId{id}, done, delta};
}
Ev hashing(std::uint64_t id, std::uint64_t hashed, std::optional<std::uint64_t> total) {
    return Ev::HashProgress{total, FileId{id}, hashed};
}
Ev finished(std::uint64_t id, std::string name, FinishOutcome outcome) {
    return Ev::FileFinished{std::move(name), std::move(outcome), FileId{id}, 1, 1};
}
// Works with or without an earlier started event for the same id, and tests rely on both forms.
Ev completed(std::uint64_t id, std::string name, std::uint64_t bytes) {
    return finished(id, std::move(name), FinishOutcome::Completed{1s, bytes, true});
}

// The destination stays empty, which new_ui_state turns into ".". total_bytes is given separately
// rather than summed from the queue, so a test can include files of unknown size.
UiStartConfig config_with(std::vector<QueueItem> queue, std::uint64_t total_bytes) {
    UiStartConfig config;
    config.host = "item";
    // The count must be read before the next line moves the queue away; afterwards the size of the
    // vector is unspecified.
    config.file_count = queue.size();
    config.queue = std::move(queue);
    config.total_bytes = total_bytes;
    return config;
}

// Applies each event one millisecond after the previous one.
void apply_all(UiState& state, const std::vector<Ev>& events) {
    // Time advances only in this local copy. Unless an event moves last_tick, a second call on the
    // same state starts again at last_tick + 1ms, not after the previous call's events. Tests that
    // measure speed therefore pass their own times to apply_event.
    TimePoint at = state.last_tick;
    for (const Ev& e : events)
        apply_event(state, e, at += 1ms);
}

TEST(UiStateTest, StartsFromTheConfiguration) {
    UiStartConfig config = config_with({{10, "a", 1}, {std::nullopt, "b", 4}}, 10);
    config.rate_limit = ByteRate{2048};
    config.filter = FilterSummary{{"*.txt"}, 2, 5};
    const UiState state = new_ui_state(config, t0);
    EXPECT_EQ(state.rate_limit, ByteRate{2048});
    EXPECT_EQ(state.host, "item");
    EXPECT_EQ(state.destination, ".");  // an empty destination keeps the default
    EXPECT_EQ(state.queue, (std::deque<QueueItem>{{10, "a", 1}, {std::nullopt, "b", 4}}));
    EXPECT_EQ(state.filter, config.filter);
    EXPECT_EQ(state.file_count, 2u);
    EXPECT_EQ(state.total_bytes, 10u);
    EXPECT_EQ(state.started_at, t0);
    EXPECT_EQ(state.last_tick, t0);
    // The sample ring begins full of zeros, so its length is 12 from the start and a new sample
    // pushes out an old one.
    EXPECT_EQ(state.speed_samples, std::deque<std::uint64_t>(12, 0));
    EXPECT_EQ(state.scheduler, SchedulerSnapshot{});
    EXPECT_TRUE(state.issues.empty());
    // A new state is already dirty, so a test that checks whether an event sets the flag has to
    // clear it first.
    EXPECT_TRUE(state.dirty);
    EXPECT_GE(state.rows.capacity(), 4u);
}

TEST(UiStateTest, PrivateFilesAreCountedOnceByNamesOrByCount) {
    // Names and count arrive through separate config fields. For the first case, two names and a
    // count of 2 must give 2, not 4.
    struct Case {
        std::vector<std::string> names;
        std::uint64_t count;
        std::uint64_t want;
    };
    // The names, when given, are the count: the two are never added together.
    const std::vector<Case> cases = {{{"p1", "p2"}, 2, 2}, {{}, 3, 3}, {{}, 0, 0}};
    for (const auto& c : cases) {
        UiStartConfig config = config_with({}, 0);
        config.destination = "out";
        config.private_skipped_names = c.names;
        config.private_skipped_count = c.count;
        const UiState state = new_ui_state(config, t0);
        EXPECT_EQ(state.destination, "out");
        EXPECT_EQ(state.private_skipped_names, c.names);
        EXPECT_EQ(state.private_skipped, c.want);
        EXPECT_EQ(state.warnings, c.want);
        // A count of zero must not leave an entry that reports zero skipped files.
        if (c.want == 0)
            EXPECT_TRUE(state.issues.empty());
        else
            EXPECT_EQ(state.issues, (std::vector<IssueEntry>{IssueEntry::PrivateSkipped{c.want}}));
    }

    // Later counts join the one entry.
    UiState state = new_ui_state(config_with({}, 0), t0);
    // The count event adds 2 and the three names add 3, so the single entry, the warnings and the
    // total all move to 5. Only the named files appear in the list of names.
    apply_all(state, {Ev::PrivateSkippedCount{2}, Ev::PrivateSkippedNames{{"x", "y", "z"}}});
    EXPECT_EQ(state.issues, (std::vector<IssueEntry>{IssueEntry::PrivateSkipped{5}}));
    EXPECT_EQ(state.warnings, 5u);
    EXPECT_EQ(state.private_skipped_names, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(UiStateTest, OneFileFromQueueToCompletion) {
    UiState state = new_ui_state(config_with({{100, "a.bin", 1}, {50, "b.bin", 1}}, 150), t0);
    apply_event(state, started(0, "a.bin", 100), t0);
    ASSERT_EQ(state.rows.size(), 1u);
    EXPECT_EQ(state.queue, (std::deque<QueueItem>{{50, "b.bin", 1}}));
    // This reference into rows stays usable because no row is added or removed until the
    // completion event near the end, and it is not read after that.
    FileRow& row = state.rows[0];
    EXPECT_EQ(row.size_counted, 100u);
    EXPECT_EQ(row.label, "ia800.us.archive.org");
    // The row shows Transfer as soon as the file starts, before a TransferStarted event arrives.
    EXPECT_EQ(row.phase, FilePhase::Transfer);

    apply_event(state, status(0, FilePhase::Redirect, "ia900.us.archive.org"), t0 + 1ms);
    EXPECT_EQ(row.phase, FilePhase::Redirect);
    EXPECT_EQ(row.label, "ia900.us.archive.org");
    // A status without a label keeps the host shown.
    apply_event(state, retry_wait(0, 2s, 1), t0 + 2ms);
    EXPECT_EQ(row.label, "ia900.us.archive.org");
    EXPECT_EQ(row.retry_wait, 2s);
    EXPECT_EQ(row.attempt, (std::pair<std::uint32_t, std::uint32_t>{1, 3}));

    apply_event(state, status(0, FilePhase::Resume), t0 + 3ms);
    EXPECT_EQ(row.retry_wait, std::nullopt);  // absent values replace present ones
    EXPECT_EQ(row.attempt, std::nullopt);
    apply_event(state, transfer(0, 100, 40), t0 + 10ms);
    // A transfer with a nonzero offset keeps the Resume phase instead of going back to Transfer.
    EXPECT_EQ(row.phase, FilePhase::Resume);
    EXPECT_TRUE(row.resumed);
    EXPECT_EQ(row.bytes_done, 40u);
    EXPECT_EQ(row.resume_base, 40u);
    EXPECT_DOUBLE_EQ(row.target_fraction, 0.4);
    // The shown fraction jumps straight to 0.4 when a transfer begins, so the bar does not animate
    // over bytes that were already on disk.
    EXPECT_DOUBLE_EQ(row.shown_fraction, 0.4);
    EXPECT_EQ(row.started_at, t0 + 10ms);

    apply_event(state, progress(0, 70, 30), t0 + 20ms);
    EXPECT_EQ(row.bytes_done, 70u);
    EXPECT_DOUBLE_EQ(row.target_fraction, 0.7);
    EXPECT_DOUBLE_EQ(row.shown_fraction, 0.4);  // the bar animates towards the target
    // Only the delta counts as traffic: 70 bytes are done, 40 of them from before the resume,
    // which leaves 30 transferred. done_bytes includes the resumed part and so gives 70.
    EXPECT_EQ(state.transferred_bytes, 30u);
    EXPECT_EQ(done_bytes(state), 70u);

    // A retry wait ends with the next progress of the same transfer.
    apply_event(state, retry_wait(0, 1s, 2), t0 + 30ms);
    apply_event(state, progress(0, 80, 10), t0 + 40ms);
    // The phase returns to Resume, not Transfer, because the attempt in progress began at an
    // offset.
    EXPECT_EQ(row.phase, FilePhase::Resume);
    EXPECT_EQ(row.retry_wait, std::nullopt);

    apply_event(state, progress(0, 100, 20), t0 + 50ms);
    apply_event(state, status(0, FilePhase::VerifyMd5), t0 + 60ms);
    // The status event carries no total, so the hashing total is taken from the known size of 100.
    EXPECT_EQ(row.hash_total, 100u);
    EXPECT_EQ(row.target_fraction, 0.0);  // the bar restarts from empty for hashing
    EXPECT_EQ(row.shown_fraction, 0.0);
    apply_event(state, hashing(0, 25, 100), t0 + 70ms);
    EXPECT_DOUBLE_EQ(row.target_fraction, 0.25);
    // A second VerifyMd5 does not start the bar over.
    apply_event(state, status(0, FilePhase::VerifyMd5), t0 + 80ms);
    EXPECT_EQ(row.hashed, 25u);
    EXPECT_DOUBLE_EQ(row.target_fraction, 0.25);

    apply_event(state, completed(0, "a.bin", 100), t0 + 90ms);
    EXPECT_TRUE(state.rows.empty());
    EXPECT_EQ(state.completed, 1u);
    EXPECT_EQ(state.completed_bytes, 100u);
    EXPECT_EQ(state.finished_bytes, 100u);
    EXPECT_EQ(state.total_bytes, 150u);
    // The 50 bytes of "b.bin", still queued, stay in the total, so one finished file of 100 bytes
    // gives 100 / 150.
    EXPECT_DOUBLE_EQ(overall_fraction(state), 100.0 / 150.0);
}

// Each kind of event, applied to a run with two files in flight, lands on the file it names
// and changes what that kind stands for, and nothing of the other file.
TEST(UiStateTest, EachKindOfEventChangesWhatItStandsFor) {
    // Files "a" and "b" are in flight and "c" is still queued, so each event kind has something to
    // act on. Each case works on a copy of this state and cannot affect the next.
    UiState base = new_ui_state(config_with({{10, "a", 1}, {20, "b", 1}, {30, "c", 1}}, 60), t0);
    apply_all(base, {started(0, "a", 10), started(1, "b", 20)});
    const FileRow other = base.rows[1];
    struct Case {
        const char* kind;
        Ev event;
        std::function<void(const UiState&)> check;
    };
    // Uses at() so that a missing row raises an exception, which the framework reports, instead of
    // reading out of range.
    const auto row_a = [](const UiState& s) -> const FileRow& { return s.rows.at(0); };
    const std::vector<Case> cases = {
        {"Plan", Ev::Plan{{{30, "c", 1}, {40, "d", 1}}, "dest"},
         [](const UiState& s) {
             // The plan replaces the queue rather than extending it: "c" appears once although it
             // was queued before.
             EXPECT_EQ(s.queue, (std::deque<QueueItem>{{30, "c", 1}, {40, "d", 1}}));
             EXPECT_EQ(s.destination, "dest");
         }},
        {"SchedulerStatus", Ev::SchedulerStatus{SchedulerSnapshot{1, 2, 3, 4s}},
         [](const UiState& s) {
             EXPECT_EQ(s.scheduler, (SchedulerSnapshot{1, 2, 3, 4s}));
         }},
        {"FileStarted", started(2, "c", 30),
         [](const UiState& s) {
             // A fatal assertion inside a lambda leaves only the lambda. That is enough to protect
             // the index below, but the loop over the cases goes on.
             ASSERT_EQ(s.rows.size(), 3u);
             EXPECT_EQ(s.rows[2].name, "c");
             EXPECT_TRUE(s.queue.empty());
         }},
        {"FileStatus", status(0, FilePhase::Redirect, "ia900.us.archive.org"),
         [&](const UiState& s) {
             EXPECT_EQ(row_a(s).phase, FilePhase::Redirect);
             EXPECT_EQ(row_a(s).label, "ia900.us.archive.org");
         }},
        {"TransferStarted", transfer(0, 10, 4),
         [&](const UiState& s) {
             EXPECT_TRUE(row_a(s).resumed);
             EXPECT_EQ(row_a(s).bytes_done, 4u);
         }},
        {"Progress", progress(0, 6, 6),
         [&](const UiState& s) {
             EXPECT_EQ(row_a(s).bytes_done, 6u);
             EXPECT_EQ(s.transferred_bytes, 6u);
         }},
        {"HashProgress", hashing(0, 5, 10),
         [&](const UiState& s) {
             EXPECT_EQ(row_a(s).phase, FilePhase::VerifyMd5);
             EXPECT_EQ(row_a(s).hashed, 5u);
         }},
        {"FileFinished", completed(0, "a", 10),
         [](const UiState& s) {
             ASSERT_EQ(s.rows.size(), 1u);
             EXPECT_EQ(s.completed, 1u);
             EXPECT_EQ(s.completed_bytes, 10u);
         }},
        {"FileAbandoned", Ev::FileAbandoned{FileId{0}},
         [](const UiState& s) {
             ASSERT_EQ(s.rows.size(), 1u);
             // Leaving the run is not an outcome: the row goes, but none of the three counters
             // moves.
             EXPECT_EQ(s.completed + s.skipped + s.failed, 0u);
         }},
        {"PrivateSkippedCount", Ev::PrivateSkippedCount{2},
         [](const UiState& s) { EXPECT_EQ(s.private_skipped, 2u); }},
        {"PrivateSkippedNames", Ev::PrivateSkippedNames{{"p"}},
         [](const UiState& s) {
             EXPECT_EQ(s.private_skipped_names, (std::vector<std::string>{"p"}));
             EXPECT_EQ(s.private_skipped, 1u);
         }},
        {"RunInterrupted", Ev::RunInterrupted{},
         [](const UiState& s) {
             EXPECT_TRUE(s.interrupted);
             EXPECT_TRUE(s.rows.empty());
         }},
        {"RunFinished", Ev::RunFinished{},
         [](const UiState& s) { EXPECT_EQ(s.finished_at, t0 + 1s); }},
    };
    // The comparison with the variant's size makes a newly added event kind fail here until a case
    // is written for it.
    ASSERT_EQ(cases.size(), std::variant_size_v<Ev::Value>);  // every kind has its case
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        UiState state = base;
        // The copied state is dirty from its creation and the two starts; without this reset the
        // check after apply_event would pass even if the event set nothing.
        state.dirty = false;
        apply_event(state, c.event, t0 + 1s);
        EXPECT_TRUE(state.dirty);
        c.check(state);
        // The file the event does not name keeps its row as it was.
        const auto b = std::find_if(state.rows.begin(), state.rows.end(),
                                    [](const FileRow& r) { return r.name == "b"; });
        // An interruption clears the rows of all files, so there is no untouched row left to
        // compare.
        if (std::string_view(c.kind) != "RunInterrupted") {
            ASSERT_NE(b, state.rows.end());
            EXPECT_EQ(*b, other);
        }
    }
}

// The order of preference is the total in the hash event, then the file's size, then the bytes
// done. With 250 hashed, the fraction is 250 / 500 = 0.5 on the fallback and drops to 250 / 1000 =
// 0.25 once an event names a total of 1000.
TEST(UiStateTest, HashingTotalComesFromTheEventTheSizeOrTheBytesDone) {
    UiState state = new_ui_state(config_with({}, 0), t0);
    apply_all(state, {started(0, "a", std::nullopt), transfer(0, std::nullopt),
                      progress(0, 500, 500), status(0, FilePhase::VerifyMd5)});
    EXPECT_EQ(state.rows[0].hash_total, 500u);  // no size known: what is on disk
    EXPECT_EQ(state.rows[0].target_fraction, 0.0);
    apply_all(state, {hashing(0, 250, std::nullopt)});
    EXPECT_DOUBLE_EQ(state.rows[0].target_fraction, 0.5);
    apply_all(state, {hashing(0, 250, 1000)});
    EXPECT_EQ(state.rows[0].hash_total, 1000u);
    EXPECT_DOUBLE_EQ(state.rows[0].target_fraction, 0.25);
    // Hashing an existing final file: no status first, the phase follows the hashing.
    apply_all(state, {started(1, "b", 10), hashing(1, 0, 10)});
    // Even an event with 0 bytes hashed is enough to switch the phase.
    EXPECT_EQ(state.rows[1].phase, FilePhase::VerifyMd5);
}

// Id 9 has no row here. Each event is applied to its own copy and the whole state compared, so a
// side effect in an unrelated field is caught too.
TEST(UiStateTest, EventsForFilesWithoutARowChangeNothingVisible) {
    UiState base = new_ui_state(config_with({{7, "queued", 1}}, 7), t0);
    apply_all(base, {started(0, "a", 10)});
    base.dirty = false;
    const std::vector<Ev> ignored = {
        status(9, FilePhase::Transfer, "x"),
        transfer(9, 100),
        hashing(9, 1, 2),
        Ev::FileAbandoned{FileId{9}},
        Ev::SchedulerStatus{SchedulerSnapshot{}},  // the same snapshot again
        Ev::PrivateSkippedCount{0},
        Ev::PrivateSkippedNames{{}},
    };
    for (const Ev& e : ignored) {
        UiState state = base;
        apply_event(state, e, t0 + 1s);
        // The variant index in the message tells which event of the list caused a failure.
        EXPECT_EQ(state, base) << "variant " << e.value.index();
    }

    // Bytes of a stray progress still count towards the run's speed, and nothing else.
    UiState state = base;
    apply_event(state, progress(9, 50, 50, 100), t0 + 1s);
    UiState want = base;
    // unsampled_bytes holds traffic waiting for the next speed sample, so it grows together with
    // transferred_bytes.
    want.transferred_bytes = want.unsampled_bytes = 50;
    EXPECT_EQ(state, want);
}

TEST(UiStateTest, OutOfOrderAndRepeatedEventsKeepOneRowPerFile) {
    UiState state = new_ui_state(config_with({{10, "a", 1}, {20, "b", 1}}, 30), t0);
    // A file finishing without a row (never shown as started) leaves the queue by its name.
    apply_all(state, {finished(1, "b", FinishOutcome::Failed{"boom"})});
    EXPECT_EQ(state.queue, (std::deque<QueueItem>{{10, "a", 1}}));
    EXPECT_EQ(state.failed, 1u);
    // The 20 bytes known from the queue entry are not used; failed_bytes draws on the size counted
    // for a row, and there was no row.
    EXPECT_EQ(state.failed_bytes, 0u);  // nothing was counted for it
    EXPECT_EQ(state.issues, (std::vector<IssueEntry>{IssueEntry::TransferError{"b", "boom"}}));

    // A second FileStarted for the same id updates the row; it does not add one, and the
    // size it was counted with stays.
    apply_all(state, {started(0, "a", 10), progress(0, 4, 4),
                      Ev::FileStarted{99, "a2", "h2", FileId{0}, 2}});
    ASSERT_EQ(state.rows.size(), 1u);
    EXPECT_EQ(state.rows[0].name, "a2");
    EXPECT_EQ(state.rows[0].size, 99u);
    EXPECT_EQ(state.rows[0].cost, 2u);
    EXPECT_EQ(state.rows[0].label, "h2");
    EXPECT_EQ(state.rows[0].bytes_done, 4u);
    // size follows the new announcement of 99, but size_counted records what the run total already
    // includes. Overwriting it with 99 would make later corrections to the total start from a
    // wrong base.
    EXPECT_EQ(state.rows[0].size_counted, 10u);

    // Late events of a finished file do not bring it back.
    apply_all(state, {completed(0, "a2", 10), progress(0, 10, 0), status(0, FilePhase::VerifyMd5),
                      hashing(0, 5, 10)});
    EXPECT_TRUE(state.rows.empty());
    EXPECT_EQ(state.completed, 1u);

    // An abandoned file leaves without counting.
    apply_all(state, {started(2, "c", 5), Ev::FileAbandoned{FileId{2}}});
    EXPECT_TRUE(state.rows.empty());
    // The two outcomes are the failure of "b" and the completion of "a2"; the abandoned "c" adds
    // none.
    EXPECT_EQ(state.completed + state.failed + state.skipped, 2u);
}

// The total grows by the part of the progress beyond what was counted: 150 against 100 adds 50, a
// repeat of 150 adds nothing, and 160 adds 10. The completion at 160 then finds its bytes already
// counted.
TEST(UiStateTest, AFileLargerThanCountedGrowsTheTotalByTheExcessOnce) {
    UiState state = new_ui_state(config_with({{100, "a", 1}}, 100), t0);
    apply_all(state, {started(0, "a", 100), transfer(0, std::nullopt), progress(0, 150, 150)});
    EXPECT_EQ(state.total_bytes, 150u);
    // The announced size is left alone; only the counted amount follows the excess.
    EXPECT_EQ(state.rows[0].size, 100u);
    apply_all(state, {progress(0, 150, 0), progress(0, 160, 10)});
    EXPECT_EQ(state.total_bytes, 160u);
    EXPECT_EQ(effective_total(state), 160u);
    apply_all(state, {completed(0, "a", 160)});
    EXPECT_EQ(state.total_bytes, 160u);
    EXPECT_EQ(state.finished_bytes, 160u);
    EXPECT_DOUBLE_EQ(overall_fraction(state), 1.0);

    // A file of unknown size counts once its transfer tells the total.
    UiState unknown = new_ui_state(config_with({{std::nullopt, "u", 4}}, 0), t0);
    apply_all(unknown, {started(0, "u", std::nullopt)});
    EXPECT_EQ(unknown.total_bytes, 0u);
    apply_all(unknown, {transfer(0, 50)});
    EXPECT_EQ(unknown.total_bytes, 50u);
    EXPECT_EQ(unknown.rows[0].size_counted, 50u);
    // Finishing with fewer bytes than counted still adds the counted size.
    apply_all(unknown, {finished(0, "u", FinishOutcome::Skipped{40, true})});
    EXPECT_EQ(unknown.skipped, 1u);
    // The skip reports 40 bytes but 50 were counted into the total. Adding only 40 would leave the
    // overall bar stuck at 40 / 50 after the last file.
    EXPECT_EQ(unknown.finished_bytes, 50u);
    EXPECT_EQ(unknown.total_bytes, 50u);
}

// Failed files still use up their share of the run. "f" stopped after 20 bytes, yet its full 70
// count, so 30 + 70 = 100 of 100 and the overall bar reaches its end.
TEST(UiStateTest, MismatchesAndFailuresCountTheirSizesAsFailed) {
    UiState state = new_ui_state(config_with({{30, "m", 1}, {70, "f", 2}}, 100), t0);
    apply_all(state, {started(0, "m", 30), started(1, "f", 70), progress(1, 20, 20, 70),
                      finished(0, "m", FinishOutcome::Md5Mismatch{"aa", "bb"}),
                      finished(1, "f", FinishOutcome::Failed{"Network error: x"})});
    // A checksum mismatch is a warning and not a failure in the counters, although its bytes go
    // into failed_bytes.
    EXPECT_EQ(state.warnings, 1u);
    EXPECT_EQ(state.failed, 1u);
    EXPECT_EQ(state.failed_bytes, 100u);
    EXPECT_EQ(state.finished_bytes, 0u);
    EXPECT_EQ(state.issues,
              (std::vector<IssueEntry>{IssueEntry::Md5Mismatch{"m", "aa", "bb"},
                                       IssueEntry::TransferError{"f", "Network error: x"}}));
    EXPECT_DOUBLE_EQ(overall_fraction(state), 1.0);
}

TEST(UiStateTest, OverallFractionCountsFilesWhenNoSizeIsKnown) {
    struct Case {
        std::uint64_t file_count;
        std::vector<Ev> events;
        double want;
    };
    // With no sizes known the fraction is outcomes over file count, and an empty run counts as
    // done instead of dividing by zero. One failure among 4 files gives 0.25; counting the private
    // skip's warning as well would wrongly give 0.5. A mismatch does count, so with one skip it
    // makes 2 of 4.
    const std::vector<Case> cases = {
        {0, {}, 1.0},
        {4, {}, 0.0},
        // A private skip is a warning but never a file of the run.
        {4, {finished(0, "a", FinishOutcome::Failed{"x"}), Ev::PrivateSkippedCount{1}}, 0.25},
        {4,
         {finished(0, "a", FinishOutcome::Md5Mismatch{"x", "y"}),
          finished(1, "b", FinishOutcome::Skipped{0, true})},
         0.5},
        // More outcomes than files (a stray event) stay at 1.
        {1,
         {finished(0, "a", FinishOutcome::Failed{"x"}),
          finished(1, "b", FinishOutcome::Failed{"y"})},
         1.0},
        // Once bytes are known the fraction is by bytes.
        {4, {completed(0, "a", 10)}, 1.0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        UiStartConfig config = config_with({}, 0);
        // config_with derived a count of 0 from the empty queue, so the count under test has to be
        // set afterwards.
        config.file_count = cases[i].file_count;
        UiState state = new_ui_state(config, t0);
        apply_all(state, cases[i].events);
        EXPECT_DOUBLE_EQ(overall_fraction(state), cases[i].want) << "case " << i;
    }
}

// Plain unsigned addition would wrap here: kMax - 10 plus kMax becomes kMax - 11, and kMax plus
// kMax becomes kMax - 1. The exact comparisons with kMax tell a clamped sum from such a near miss.
TEST(UiStateTest, SumsOfOutsideByteCountsSaturate) {
    UiState state = new_ui_state(config_with({{kMax - 10, "a", 4}}, kMax - 10), t0);
    apply_all(state, {started(0, "a", kMax - 10), started(1, "b", std::nullopt), transfer(1, kMax),
                      progress(0, kMax, kMax), progress(1, kMax, kMax)});
    EXPECT_EQ(state.total_bytes, kMax);
    EXPECT_EQ(state.transferred_bytes, kMax);
    EXPECT_EQ(state.unsampled_bytes, kMax);
    EXPECT_EQ(done_bytes(state), kMax);
    EXPECT_DOUBLE_EQ(overall_fraction(state), 1.0);
    apply_all(state, {completed(0, "a", kMax), completed(1, "b", kMax),
                      finished(2, "c", FinishOutcome::Skipped{kMax, false})});
    EXPECT_EQ(state.completed_bytes, kMax);
    EXPECT_EQ(state.finished_bytes, kMax);
    EXPECT_EQ(state.total_bytes, kMax);
    EXPECT_DOUBLE_EQ(overall_fraction(state), 1.0);

    // The largest count over the shortest time is still a finite speed.
    state.last_tick = state.started_at + 1ns;
    EXPECT_TRUE(std::isfinite(average_speed(state)));
    EXPECT_GT(average_speed(state), 0);
}

// Speed counts only the bytes of the current attempt, so the 1000 resumed bytes are subtracted
// throughout. Each event passes a delta of 0, because the row's speed comes from the absolute
// position.
TEST(UiStateTest, RowSpeedStartsAfter50msThenSmoothsEvery200ms) {
    UiState state = new_ui_state(config_with({}, 0), t0);
    apply_event(state, started(0, "a", 10'000), t0);
    apply_event(state, transfer(0, 10'000, 1000), t0);
    const FileRow& row = state.rows[0];
    struct Step {
        nanoseconds at;
        std::uint64_t bytes_done;
        double speed;
    };
    // The first estimate at 100 ms does not start a new sampling window: the sample at 200 ms
    // still measures from the attempt's start, (3000 - 1000) / 0.2 s = 10,000. The last step
    // measures from that sample, 3000 / 0.25 s = 12,000, and blends to 0.65 * 10,000 + 0.35 *
    // 12,000 = 10,700.
    const std::vector<Step> steps = {
        {30ms, 1100, 0.0},        // too early for a first estimate
        {100ms, 2000, 10'000.0},  // 1000 bytes of this attempt in 0.1 s
        {150ms, 2500, 10'000.0},  // between samples the speed holds
        // 200 ms after the attempt's start: 2000 attempt bytes in 0.2 s, smoothed in.
        {200ms, 3000, 0.65 * 10'000 + 0.35 * 10'000},
        // 3000 more bytes in the next 0.25 s.
        {450ms, 6000, 0.65 * 10'000 + 0.35 * 12'000},
    };
    for (const Step& s : steps) {
        apply_event(state, progress(0, s.bytes_done, 0), t0 + s.at);
        EXPECT_NEAR(row.speed, s.speed, 1e-6) << s.at.count();
    }
    EXPECT_EQ(row.sampled_at, t0 + 450ms);
    // sampled_bytes is relative to the resume point: 6000 - 1000 = 5000.
    EXPECT_EQ(row.sampled_bytes, 5000u);
}

TEST(UiStateTest, ABarThatFallsBackSnapsInsteadOfAnimatingBackwards) {
    UiState state = new_ui_state(config_with({}, 0), t0);
    apply_all(state, {started(0, "a", 100), transfer(0, 100), progress(0, 80, 80)});
    FileRow& row = state.rows[0];
    // Events alone do not animate the bar, so a half-way position and a speed are set by hand to
    // stand for a bar in motion.
    row.shown_fraction = 0.5;
    row.velocity = 2;
    apply_all(state, {progress(0, 10, 10)});
    EXPECT_DOUBLE_EQ(row.target_fraction, 0.1);
    EXPECT_DOUBLE_EQ(row.shown_fraction, 0.1);
    // The velocity must be cleared with the snap, or the next spring step would carry the bar on
    // past its new target.
    EXPECT_EQ(row.velocity, 0.0);
}

TEST(UiStateTest, PlanSchedulerAndInterruption) {
    UiState state = new_ui_state(config_with({}, 0), t0);
    apply_all(state, {started(0, "a", 1)});
    apply_all(state, {Ev::Plan{{{1, "a", 1}, {2, "b", 1}}, ""}});
    EXPECT_EQ(state.queue, (std::deque<QueueItem>{{2, "b", 1}}));  // "a" is already running
    // An empty destination in a plan leaves the current one in place, as it does in the
    // configuration.
    EXPECT_EQ(state.destination, ".");

    SchedulerSnapshot lowered{2, 2, 0, 5s};
    apply_all(state, {Ev::SchedulerStatus{lowered}});
    EXPECT_EQ(state.scheduler, lowered);

    state.dirty = false;
    apply_all(state, {Ev::RunInterrupted{}});
    EXPECT_TRUE(state.interrupted);
    EXPECT_TRUE(state.rows.empty());
    EXPECT_TRUE(state.dirty);
}

TEST(UiStateTest, RunFinishedTakesALastSampleOnlyOverALongEnoughWindow) {
    struct Case {
        nanoseconds after_tick;
        std::vector<std::uint64_t> history_before;
        std::vector<std::uint64_t> want_history;
    };
    // The final sample is bytes over the window since last_tick: 10,000 / 0.3 s = 33,333 after
    // rounding. In the last case the window is too short, but the history is empty, so it receives
    // 10,000 / 10.2 s = 980.
    const std::vector<Case> cases = {
        // 10,000 bytes over 0.3 s.
        {300ms, {5}, {5, 33'333}},
        // Under 250 ms the bytes are dropped.
        {200ms, {5}, {5}},
        // An empty history gets the run's average instead: 10,000 bytes over 10.2 s.
        {200ms, {}, {980}},
    };
    for (const auto& c : cases) {
        UiState state = new_ui_state(config_with({}, 0), t0);
        for (std::uint64_t s : c.history_before)
            push_speed_sample(state, s);
        state.last_tick = t0 + 10s;
        // Id 9 has no row, so this adds run traffic without creating any per-file state.
        apply_event(state, progress(9, 0, 10'000), state.last_tick);
        // apply_event_owned returns true for RunFinished and false for RunInterrupted, as the idle
        // run below shows; an interruption alone does not end the run.
        EXPECT_TRUE(apply_event_owned(Ev::RunFinished{}, state, state.last_tick + c.after_tick));
        EXPECT_EQ(state.speed_history, c.want_history) << c.after_tick.count();
        EXPECT_EQ(state.unsampled_bytes, 0u);
        EXPECT_EQ(state.sample_window, 0ns);
        EXPECT_EQ(state.finished_at, state.last_tick + c.after_tick);
        // The peak is raised to the average when needed. In the second case the only sample is 5
        // while the average is about 980, so the samples alone would give a peak below the
        // average.
        EXPECT_GE(state.peak_speed, average_speed(state));
    }

    // Nothing moved: no sample at all.
    UiState idle = new_ui_state(config_with({}, 0), t0);
    EXPECT_FALSE(apply_event_owned(Ev::RunInterrupted{}, idle, t0));
    EXPECT_TRUE(apply_event_owned(Ev::RunFinished{}, idle, t0 + 1s));
    EXPECT_TRUE(idle.speed_history.empty());
    EXPECT_EQ(average_speed(idle), 0.0);
}

TEST(UiStateTest, AverageSpeedFallsBackToCompletedBytesAndTheLastTick) {
    UiState state = new_ui_state(config_with({}, 0), t0);
    // At zero elapsed time the average has to be 0 rather than the result of a division by zero.
    EXPECT_EQ(run_elapsed(state), 0ns);
    EXPECT_EQ(average_speed(state), 0.0);
    apply_event(state, completed(0, "a", 4000), t0);  // skipped over the wire: no Progress
    state.last_tick = t0 + 2s;
    EXPECT_EQ(run_elapsed(state), 2s);
    // No bytes were transferred, so the completed bytes stand in: 4000 over 2 s. Until the run
    // finishes, last_tick marks the end of the elapsed time.
    EXPECT_DOUBLE_EQ(average_speed(state), 2000.0);
    // A set finished_at takes precedence over last_tick, and an end before the start is clamped to
    // zero elapsed time.
    state.finished_at = t0 - 1s;  // never negative
    EXPECT_EQ(run_elapsed(state), 0ns);
    EXPECT_EQ(average_speed(state), 0.0);
}

TEST(UiStateTest, SpeedRingKeepsTheLatestTwelve) {
    UiState state = new_ui_state(config_with({}, 0), t0);
    // Thirteen samples are one more than the ring holds, so 10 drops out and 20 becomes the
    // oldest. The history is not cut and keeps all 13.
    for (std::uint64_t i = 1; i <= 13; ++i)
        push_speed_sample(state, i * 10);
    EXPECT_EQ(state.speed_samples.size(), 12u);
    EXPECT_EQ(state.speed_samples.front(), 20u);
    EXPECT_EQ(state.speed_samples.back(), 130u);
    EXPECT_EQ(state.speed_history.size(), 13u);
    EXPECT_EQ(state.peak_speed, 130.0);
    push_speed_sample(state, 1);
    EXPECT_EQ(state.peak_speed, 130.0);
}

TEST(UiStateTest, SpringStep) {
    struct Case {
        double position, velocity, target, dt;
        double want_position, want_velocity;
    };
    // The expected values fit a critically damped spring with a rate of 14 per second, solved
    // exactly rather than in small steps. At 0.25 s the exponent is 3.5, so the position is 1 -
    // 4.5 * e^-3.5 = 0.8641118 and the velocity 14 * 3.5 * e^-3.5 = 1.4796718. Starting at 1 with
    // target 0 gives the mirror image.
    const std::vector<Case> cases = {
        {0, 0, 1, 0.25, 0.8641118, 1.4796718},
        {0, 0, 1, 1.0, 0.8641118, 1.4796718},  // at most a quarter second per step
        {0.3, 0.7, 1, 0, 0.3, 0.7},            // no time, no change
        {0.3, 0.7, 1, -1, 0.3, 0.7},
        {0.3, 0.7, 1, std::nan(""), 0.3, 0.7},
        {0.5, 0, 0.5, 0.1, 0.5, 0},
        {0, 0, 5, 0.25, 0.8641118, 1.4796718},  // the target is clamped to 1
        {1, 0, 0, 0.25, 0.1358882, -1.4796718},
    };
    for (const auto& c : cases) {
        // spring_step updates both values in place, so the constant case is copied first.
        double position = c.position;
        double velocity = c.velocity;
        spring_step(position, velocity, c.target, c.dt);
        EXPECT_NEAR(position, c.want_position, 1e-6) << c.position << " dt " << c.dt;
        EXPECT_NEAR(velocity, c.want_velocity, 1e-6) << c.position << " dt " << c.dt;
    }

    // A bar settles exactly on its target.
    double position = 0;
    double velocity = 0;
    // Sixty steps cover about 2 s, after which the exact curve would still be some 3e-11 short of
    // 1. The strict equalities below therefore need spring_step to snap to the target once it is
    // close.
    for (int i = 0; i < 60; ++i)
        spring_step(position, velocity, 1, 0.033);
    EXPECT_EQ(position, 1.0);
    EXPECT_EQ(velocity, 0.0);
}

TEST(UiStateTest, RealsBecomeCountsRoundedHalfAwayAndSaturated) {
    struct Case {
        double value;
        std::uint64_t want;
    };
    // 2.5 gives 3, which rounding half to even would turn into 2. The range check has to come
    // before the conversion, because converting NaN, an infinity or a value of 2^64 and above to
    // an unsigned integer is undefined. 2^64 itself matters because kMax has no exact double and
    // rounds up to it. 2^53 must come through unchanged.
    const std::vector<Case> cases = {
        {0, 0},
        {0.49, 0},
        {0.5, 1},
        {2.5, 3},
        {33'333.33, 33'333},
        {-3, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), 0},
        {1e30, kMax},
        {18446744073709551616.0, kMax},
        {9007199254740992.0, 9007199254740992u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_count(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace larkfetch
