/*
 * Runs download_file_task to its end against scripted answers and checks what it leaves: the
 * outcome, the progress events, the number of requests and the files on disk. run_task sets up a
 * directory, a job for a six-byte file and a permit, waits for the coroutine and folds the events
 * into a TaskRun. Both tests take their rows from task_cases: the first holds a row against its
 * expected values, the second runs it with and without a live display and compares the two runs.
 * Running a row moves its script out, so a row serves for one run.
 */
#include "downloader/task.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "support/scripted_body.hpp"
#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

namespace asio = boost::asio;
using testing::chunk;
using testing::end_of_body;
using testing::ScriptedAnswer;

constexpr const char* kUrl = "https://archive.org/download/item/f.bin";
constexpr const char* kMd5 = "e80b5017098950fc58aad83c8c14978e";  // of "abcdef"

// Holds plain values with no reference to the directory, pool or sender of the run, so it stays
// valid after they are gone. The finishes are a list and the abandonments a count so that a second
// ending would be noticed.
struct TaskRun {
    FileOutcome outcome;
    std::vector<FinishOutcome::Value> finishes;  // of FileFinished
    std::size_t abandoned = 0;                   // FileAbandoned events
    std::size_t requests = 0;
    std::optional<std::string> final_file;  // its content, when there is one
    bool staging_left = false;
    std::size_t free_capacity_events = 0;  // SchedulerStatus events after the finish
    std::vector<std::size_t> kinds;        // every event's alternative, in order
};

// A nullopt for existing_final means no final file at all, whereas an empty string would put an
// empty one there. A nullopt md5 means the job knows no digest.
TaskRun run_task(std::vector<ScriptedAnswer> script, std::optional<std::string> existing_final,
                 std::optional<std::string> md5, bool interrupted = false,
                 bool live_progress = true) {
    testing::TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    if (existing_final)
        dir.write("f.bin", *existing_final);
    InterruptState interrupt = InterruptState::make();
    // The interrupt is raised before the task starts, so this covers a file given up before its
    // first request, not one cut off in the middle of a body.
    if (interrupted)
        handle_console_interrupt(interrupt);
    // The coroutine runs on the io_context below, on this thread; the pool is the executor handed
    // to the run.
    asio::thread_pool pool(1);
    auto sender = std::make_shared<testing::ScriptedSender>(std::move(script));
    auto test_run =
        testing::make_test_run(root, DownloadConfig{}, interrupt, pool.get_executor(), sender);
    // Must be set before the run is handed on, because from the next statement it is seen through
    // a pointer to const.
    test_run.run->live_progress = live_progress;
    std::shared_ptr<const RunContext> run = test_run.run;
    // The planned size 6 is that of "abcdef" and "abcxyz", while "old" falls short of it. The id 2
    // has no meaning beyond being recognisable when the task hands it back.
    FileJob job = make_file_job(IndexedFile{FileId(2), PlannedFile{6, kUrl, "f.bin", md5}}, 1,
                                VerboseLogger{});
    // The permit moves into the task, which therefore gives the capacity back itself. That is what
    // makes the scheduler event after the finish observable here.
    SchedulerPermit permit(run->scheduler, 1);
    asio::io_context io;
    auto future = asio::co_spawn(io, download_file_task(run, std::move(job), std::move(permit)),
                                 asio::use_future);
    // Returns once the coroutine has ended and no work is left, so get() below does not wait. It
    // would rethrow an exception that left the coroutine.
    io.run();
    auto [result, id] = future.get();
    EXPECT_EQ(id, FileId(2));
    EXPECT_EQ(result.name, "f.bin");
    TaskRun out{result.outcome,
                {},
                0,
                sender->requests().size(),
                std::nullopt,
                std::filesystem::exists(dir / "f.bin.part"),
                0,
                {}};
    // Scheduler events count only once the file has ended. A sequence of status, finish, status
    // gives 1, since the first came too early.
    bool finished = false;
    for (const ProgressEvent& event : test_run.events()) {
        out.kinds.push_back(event.value.index());
        if (const auto* f = std::get_if<ProgressEvent::FileFinished>(&event.value)) {
            out.finishes.push_back(f->outcome.value);
            finished = true;
        } else if (std::holds_alternative<ProgressEvent::FileAbandoned>(event.value)) {
            ++out.abandoned;
            finished = true;
        } else if (finished &&
                   std::holds_alternative<ProgressEvent::SchedulerStatus>(event.value)) {
            ++out.free_capacity_events;
        }
    }
    if (std::filesystem::exists(dir / "f.bin")) {
        std::ifstream in(dir / "f.bin", std::ios::binary);
        // An empty file becomes an empty string here, which stays distinct from the nullopt of a
        // missing one.
        out.final_file.emplace(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
    }
    pool.join();
    return out;
}

ScriptedAnswer whole(std::string body) {
    return ScriptedAnswer{.status = 200, .body = {chunk(std::move(body)), end_of_body()}};
}

using F = FinishOutcome;
using O = FileOutcome;

struct TaskCase {
    const char* what;
    std::vector<ScriptedAnswer> script;
    std::optional<std::string> existing;
    std::optional<std::string> md5;
    bool interrupted;
    O::Value outcome;
    // In a row that is not interrupted, an empty value stands for Completed. Its elapsed time
    // cannot be predicted, so the test checks its other fields one by one.
    std::optional<F::Value> finish;  // none: abandoned
    std::size_t requests;
    std::optional<std::string> final_file;
    bool staging_left;
};

std::vector<TaskCase> task_cases() {
    using Case = TaskCase;
    // Differs from kMd5 in the last digit alone, so it is a well-formed digest that the body
    // cannot match.
    const std::string wrong = "e80b5017098950fc58aad83c8c14978f";
    std::vector<Case> cases;
    // The script is empty because the file on disk settles the matter: no request may be sent.
    cases.push_back({"a final file whose digest matches is kept",
                     {},
                     "abcdef",
                     kMd5,
                     false,
                     O::Skipped{},
                     F::Skipped{6, false},
                     0,
                     "abcdef",
                     false});
    // The content is not the wanted one, but without a digest only the size can be judged, and six
    // bytes are what was planned. The true in Skipped sets this row apart from the one above.
    cases.push_back({"a final file of the right size without a digest is kept",
                     {},
                     "abcxyz",
                     std::nullopt,
                     false,
                     O::Skipped{},
                     F::Skipped{6, true},
                     0,
                     "abcxyz",
                     false});
    // Fetched, verified and renamed into place, over an old file that fails its digest or
    // where there was none.
    for (const std::optional<std::string>& old :
         {std::optional<std::string>("abcxyz"), std::optional<std::string>()}) {
        // The old file "abcxyz" has the right size, so it is the digest alone that causes the
        // fetch. In the second pass there is no old file and the result must be the same.
        cases.push_back({old ? "a final file that fails its digest is replaced"
                             : "a fetched file is verified and renamed into place",
                         {whole("abcdef")},
                         old,
                         kMd5,
                         false,
                         O::Completed{},
                         std::nullopt,
                         1,
                         "abcdef",
                         false});
    }
    // The digest is checked before the rename, so the old final file stays untouched and the
    // rejected bytes remain under the staging name.
    cases.push_back(
        {"a fetched file that fails its digest keeps its staging name",
         {whole("abcdef")},
         "old",
         wrong,
         false,
         O::Failed{"File integrity check failed for 'f.bin': expected " + wrong + ", got " + kMd5,
                   std::pair(std::string(kMd5), wrong)},
         F::Md5Mismatch{kMd5, wrong},
         1,
         "old",
         true});
    // An answer is ready although no request is expected: a task that overlooked the interrupt
    // would complete the file and be caught by the outcome.
    cases.push_back({"an interrupted run abandons the file",
                     {whole("abcdef")},
                     std::nullopt,
                     kMd5,
                     true,
                     O::Interrupted{},
                     std::nullopt,
                     0,
                     std::nullopt,
                     false});
    return cases;
}

TEST(TaskTest, EndsEveryFileWithExactlyOneFinish) {
    std::vector<TaskCase> cases = task_cases();
    for (TaskCase& c : cases) {
        SCOPED_TRACE(c.what);
        TaskRun out = run_task(std::move(c.script), c.existing, c.md5, c.interrupted);
        // For a failure the pair of digests is compared as well; for the other outcomes it is
        // enough that the alternative matches.
        if (std::holds_alternative<O::Failed>(c.outcome)) {
            const auto* failed = std::get_if<O::Failed>(&out.outcome.value);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->digests, std::get<O::Failed>(c.outcome).digests);
        } else {
            EXPECT_EQ(out.outcome.value.index(), c.outcome.index());
        }
        if (c.interrupted) {
            EXPECT_EQ(out.abandoned, 1u);
            EXPECT_TRUE(out.finishes.empty());
        } else {
            EXPECT_EQ(out.abandoned, 0u);
            // Has to stop the test on a mismatch, since the first element is read right after it.
            ASSERT_EQ(out.finishes.size(), 1u);
            if (c.finish) {
                EXPECT_EQ(out.finishes[0], *c.finish);
            } else {
                const auto* done = std::get_if<F::Completed>(&out.finishes[0]);
                ASSERT_NE(done, nullptr);
                EXPECT_EQ(done->bytes, 6u);
                EXPECT_TRUE(done->md5_verified);
            }
        }
        // The capacity goes back, and the display is shown it, after the finish.
        EXPECT_EQ(out.free_capacity_events, 1u);
        EXPECT_EQ(out.requests, c.requests);
        EXPECT_EQ(out.final_file, c.final_file);
        EXPECT_EQ(out.staging_left, c.staging_left);
    }
}

// Finds the index of T among the event alternatives at compile time, to compare with the recorded
// kinds. For the third alternative, I = 0 and I = 1 do not match and the result is 2. A type that
// is no alternative runs past the end and does not compile.
template <typename T, std::size_t I = 0>
constexpr std::size_t kind_of() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, ProgressEvent::Value>, T>)
        return I;
    else
        return kind_of<T, I + 1>();
}

// Plain lines draw only how each file ended: every file ends the same way without the events
// of a live display, and only its finish (or its abandonment) is sent.
TEST(TaskTest, WithoutALiveDisplayOnlyTheEndIsSent) {
    // Two tables are built because the live run would leave the plain run an emptied script.
    std::vector<TaskCase> live_cases = task_cases();
    std::vector<TaskCase> plain_cases = task_cases();
    for (std::size_t i = 0; i < live_cases.size(); ++i) {
        TaskCase& live_case = live_cases[i];
        TaskCase& plain_case = plain_cases[i];
        SCOPED_TRACE(live_case.what);
        TaskRun live = run_task(std::move(live_case.script), live_case.existing, live_case.md5,
                                live_case.interrupted, true);
        TaskRun plain = run_task(std::move(plain_case.script), plain_case.existing, plain_case.md5,
                                 plain_case.interrupted, false);
        // Compares the outcomes in full, including a failure's message, and not just their
        // alternatives.
        EXPECT_EQ(plain.outcome, live.outcome);
        // Iterates over pointers so that the reset reaches the two runs themselves; a list of
        // values would change copies.
        for (TaskRun* out : {&plain, &live})
            for (F::Value& finish : out->finishes)
                if (auto* done = std::get_if<F::Completed>(&finish))
                    done->elapsed = {};  // the time it took is the one thing that differs
        EXPECT_EQ(plain.finishes, live.finishes);
        EXPECT_EQ(plain.abandoned, live.abandoned);
        EXPECT_EQ(plain.requests, live.requests);
        EXPECT_EQ(plain.final_file, live.final_file);
        EXPECT_EQ(plain.staging_left, live.staging_left);
        const std::size_t end = live_case.interrupted ? kind_of<ProgressEvent::FileAbandoned>()
                                                      : kind_of<ProgressEvent::FileFinished>();
        // A single event in all: even the scheduler status after the finish is left out without a
        // live display.
        EXPECT_EQ(plain.kinds, std::vector<std::size_t>{end});
        // A live display is sent everything, the end included.
        EXPECT_GT(live.kinds.size(), 1u);
        EXPECT_EQ(std::count(live.kinds.begin(), live.kinds.end(), end), 1);
    }
    // A transfer shows its start and its bytes on a live display.
    TaskRun fetched = run_task({whole("abcdef")}, std::nullopt, kMd5);
    // Asks only that these kinds occur, not how often or in which order.
    for (std::size_t kind :
         {kind_of<ProgressEvent::FileStatus>(), kind_of<ProgressEvent::TransferStarted>(),
          kind_of<ProgressEvent::Progress>(), kind_of<ProgressEvent::HashProgress>(),
          kind_of<ProgressEvent::SchedulerStatus>()})
        EXPECT_NE(std::find(fetched.kinds.begin(), fetched.kinds.end(), kind), fetched.kinds.end())
            << kind;
}

}  // namespace
}  // namespace larkfetch
