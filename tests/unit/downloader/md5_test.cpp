/*
 * Checks file hashing against known digests, together with the progress events and error causes
 * that go with it, and then the digest built up while bytes arrive and the comparison with an
 * expected one. Files are made in a temporary directory for each test. Where a thread pool is
 * involved, a helper drives the coroutine on the test's own thread while the hashing job runs on
 * the pool, and returns when both are finished. Events are therefore read after the work is over,
 * by emptying a channel without waiting.
 */
#include "downloader/md5.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/event_channel.hpp"
#include "support/interrupts.hpp"
#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

namespace asio = boost::asio;
using testing::interrupt_state;
using testing::TempDir;

// Takes out what is queued at the moment, so a second call sees just what was sent in between.
// std::get throws on any other kind of event, which limits this to calls that send nothing but
// hash progress.
std::vector<ProgressEvent::HashProgress> hash_events(ProgressReceiver& receiver) {
    std::vector<ProgressEvent::HashProgress> out;
    while (auto e = receiver.try_recv())
        out.push_back(std::get<ProgressEvent::HashProgress>(e->value));
    return out;
}

TEST(Md5FileTest, DigestsMatchKnownValues) {
    TempDir dir;
    struct Case {
        std::string content;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        // Many chunks, the last one short.
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        dir.write("f", c.content);
        auto digest = md5_file(dir.path(), "f", interrupt_state());
        ASSERT_TRUE(digest);
        EXPECT_EQ(*digest, c.digest) << c.content.size();
    }
}

TEST(Md5FileTest, SendsStartAndEndEventsWithTheHandleSize) {
    TempDir dir;
    const std::string root = *canonical_root(dir.path());
    // One byte past a chunk forces a second, very short chunk. The zero is spelled as std::size_t
    // because both elements of the list must have the same type.
    for (const std::size_t size : {std::size_t{0}, kHashChunkSize + 1}) {
        dir.write("f", std::string(size, 'x'));
        auto [sender, receiver] = make_event_channel<ProgressEvent>();
        const HashProgressTarget target{sender, FileId{7}};
        ASSERT_TRUE(md5_file_under_root(root, "f", interrupt_state(), &target));
        const auto events = hash_events(receiver);
        // The number of events in between is left open. For the empty file the first and last
        // events are equal, {0, 7, 0}, so this count is what shows that both were sent.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front(), (ProgressEvent::HashProgress{size, FileId{7}, 0}));
        EXPECT_EQ(events.back(), (ProgressEvent::HashProgress{size, FileId{7}, size}));
    }
}

TEST(Md5FileTest, AClearedRunningFlagStopsBeforeHashingAnotherChunk) {
    TempDir dir;
    const std::string root = *canonical_root(dir.path());
    dir.write("big", std::string(4 * kHashChunkSize, 'x'));
    dir.write("empty", "");
    auto [sender, receiver] = make_event_channel<ProgressEvent>();
    const HashProgressTarget target{sender, FileId{1}};

    // The flag is already cleared when the call starts. The single event expected below therefore
    // shows that the start event goes out before the flag stops the hashing.
    auto stopped = md5_file_under_root(root, "big", interrupt_state(false), &target);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().cause, SafePathCause::Interruption);
    EXPECT_EQ(app_error_message(stopped.error().error),
              "File operation failed: Hash calculation interrupted by signal");
    // The start event only: no final event after an interruption.
    EXPECT_EQ(hash_events(receiver).size(), 1u);

    // An empty file never reaches the flag.
    EXPECT_TRUE(md5_file_under_root(root, "empty", interrupt_state(false), nullptr));
}

TEST(Md5FileTest, PathRefusalsKeepTheirCause) {
    TempDir dir;
    dir.mkdir("d");
    // Nothing ever writes to this pipe. An ordinary blocking open for reading would wait for a
    // writer and hang the test, so the refusal has to come without such a wait.
    dir.fifo("p");
    const std::string root = *canonical_root(dir.path());
    auto on_dir = md5_file_under_root(root, "d", interrupt_state(), nullptr);
    ASSERT_FALSE(on_dir);
    EXPECT_EQ(on_dir.error().cause, SafePathCause::Refusal);
    EXPECT_EQ(app_error_message(on_dir.error().error),
              "File operation failed: Refusing non-regular file target '" + root + "/d'");
    auto on_fifo = md5_file_under_root(root, "p", interrupt_state(), nullptr);
    ASSERT_FALSE(on_fifo);
    EXPECT_EQ(on_fifo.error().cause, SafePathCause::Refusal);
    // A file that does not exist is a system error, not a refusal, so a caller can tell the two
    // apart by the cause.
    auto missing = md5_file_under_root(root, "none", interrupt_state(), nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().cause, SafePathCause::SystemError);
}

// Runs one coroutine on a worker context, with a separate blocking pool, to completion.
template <typename T>
T run_on_worker(asio::thread_pool& pool,
                std::function<asio::awaitable<T>(asio::any_io_executor)> body) {
    asio::io_context worker;
    std::optional<T> out;
    asio::co_spawn(worker, body(pool.get_executor()), [&](std::exception_ptr e, T value) {
        // An exception thrown from a completion handler comes out of worker.run(), so a failed
        // coroutine ends the test there and the empty `out` is never dereferenced.
        if (e)
            std::rethrow_exception(e);
        out.emplace(std::move(value));
    });
    // co_spawn counts the coroutine as outstanding work, so run() keeps going while the job is on
    // the pool and returns after the handler has filled `out`.
    worker.run();
    return std::move(*out);
}

TEST(HashFileMd5Test, RunsOnTheBlockingPoolAndReportsAFailedJob) {
    TempDir dir;
    dir.write("f", "abc");
    const std::string root = *canonical_root(dir.path());
    asio::thread_pool pool(1);
    const auto caller = std::this_thread::get_id();

    // Written on the pool's thread and read here after run_on_worker has returned, by which time
    // the job is complete. The locals captured by reference outlive the job for the same reason.
    std::thread::id job_thread;
    auto digest = run_on_worker<SafePathResult<std::string>>(pool, [&](auto exec) {
        return detail::run_hash_job(exec, [&] {
            job_thread = std::this_thread::get_id();
            return md5_file_under_root(root, "f", interrupt_state(), nullptr);
        });
    });
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_NE(job_thread, caller);

    // The exception must come back as an error value, since one that got through would be rethrown
    // by run_on_worker. The inner lambda names its return type because a body that just throws
    // would be deduced as void.
    auto failed = run_on_worker<SafePathResult<std::string>>(pool, [](auto exec) {
        return detail::run_hash_job(exec, []() -> SafePathResult<std::string> {
            throw std::runtime_error("disk on fire");
        });
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().cause, SafePathCause::SystemError);
    EXPECT_EQ(app_error_message(failed.error().error),
              "File operation failed: MD5 hashing task failed: disk on fire");
    pool.join();
}

TEST(StreamingMd5Test, VouchesOnlyForExactlyTheBytesItSaw) {
    const std::string abc = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        std::vector<std::string> writes;
        std::uint64_t length;  // of the file when the digest is taken
        std::optional<std::string> digest;
    };
    // How the bytes are split must not matter: "a" then "bc" gives the digest of "abc". With no
    // writes at all, length 0 still matches and yields the digest of empty input.
    const std::vector<Case> cases = {
        {{"abc"}, 3, abc},
        {{"a", "bc"}, 3, abc},
        {{"abc"}, 4, std::nullopt},  // the file holds more than was seen
        {{"abc"}, 2, std::nullopt},  // or less
        {{}, 0, "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const Case& c : cases) {
        StreamingMd5 digest;
        for (const std::string& w : c.writes)
            digest.update(w);
        EXPECT_EQ(digest.take(c.length), c.digest) << c.length;
        // A digest is handed out once.
        EXPECT_EQ(digest.take(c.length), std::nullopt);
    }
}

TEST(VerifyFileMd5Test, ComparesExactlyAndAnnouncesTheHash) {
    TempDir dir;
    dir.write("f", "abc");
    dir.write("not-a-dir", "");
    asio::thread_pool pool(1);
    const InterruptState interrupt = InterruptState::make();
    const std::string abc = "900150983cd24fb0d6963f7d28e17f72";
    struct Case {
        std::optional<std::string> expected;
        std::string root;
        std::string relative;
        std::optional<Md5Verdict> verdict;  // none: an error
        // 0 when nothing is announced, 1 for the status event alone, 3 when the start and end of
        // the hash follow it.
        std::size_t events;
        std::optional<ReceivedMd5> received = std::nullopt;
    };
    const std::vector<Case> cases = {
        // No digest: nothing is sent and the file need not exist.
        {std::nullopt, dir.path(), "missing", Md5Verdict{Md5Verdict::NoMd5{}}, 0},
        {abc, dir.path(), "f", Md5Verdict{Md5Verdict::Match{}}, 3},
        {"900150983CD24FB0D6963F7D28E17F72", dir.path(), "f",
         Md5Verdict{Md5Verdict::Mismatch{abc, "900150983CD24FB0D6963F7D28E17F72"}}, 3},
        {" " + abc, dir.path(), "f", Md5Verdict{Md5Verdict::Mismatch{abc, " " + abc}}, 3},
        // The status event goes out before the root is judged.
        {abc, dir / "not-a-dir", "f", std::nullopt, 1},
        // A matching digest taken while receiving stands in for reading the file back...
        {abc, dir.path(), "missing", Md5Verdict{Md5Verdict::Match{}}, 3, ReceivedMd5{abc, 3}},
        // ...one that does not match proves nothing: the file on disk decides.
        {abc, dir.path(), "f", Md5Verdict{Md5Verdict::Match{}}, 3,
         ReceivedMd5{"0cc175b9c0f1b6a831c399e269772661", 3}},
        {abc, dir.path(), "missing", std::nullopt, 1,
         ReceivedMd5{"0cc175b9c0f1b6a831c399e269772661", 3}},
    };
    for (const Case& c : cases) {
        auto [sender, receiver] = make_event_channel<ProgressEvent>();
        auto verdict = run_on_worker<Result<Md5Verdict>>(pool, [&](auto exec) {
            return verify_file_md5(exec, c.expected, &sender, FileId{3}, c.root, c.relative,
                                   interrupt, c.received);
        });
        // An unexpected error or success is reported here, and the values are compared just when
        // both exist, so neither side is dereferenced empty.
        EXPECT_EQ(verdict.has_value(), c.verdict.has_value());
        if (verdict && c.verdict) {
            EXPECT_EQ(*verdict, *c.verdict);
        }
        // hash_events would throw here, as the first event is a FileStatus.
        std::vector<ProgressEvent> events;
        while (auto e = receiver.try_recv())
            events.push_back(std::move(*e));
        // Fatal on a mismatch, because the checks below index into the list by its size.
        ASSERT_EQ(events.size(), c.events);
        if (!events.empty()) {
            EXPECT_EQ(events.front(),
                      ProgressEvent(ProgressEvent::FileStatus{std::nullopt, std::nullopt, FileId{3},
                                                              std::nullopt, FilePhase::VerifyMd5}));
        }
        // The numbers are the same whether "abc" was read from disk or the received digest was
        // accepted for a missing file: {3, 3, 0}, then {3, 3, 3}, with the length coming from
        // ReceivedMd5 in the second case.
        if (events.size() == 3) {
            EXPECT_EQ(events[1], ProgressEvent(ProgressEvent::HashProgress{3, FileId{3}, 0}));
            EXPECT_EQ(events[2], ProgressEvent(ProgressEvent::HashProgress{3, FileId{3}, 3}));
        }
    }
    pool.join();
}

}  // namespace
}  // namespace larkfetch
