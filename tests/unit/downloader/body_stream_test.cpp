/*
 * Runs stream_body over scripted bodies and a real staging file, then compares three outcomes: the
 * returned result, the bytes on disk and the Progress events. The stream() helper prepares the
 * file, drives the coroutine to its end on one thread and gathers those outcomes for the tests.
 * The table test covers how a body's length is judged, and the other two cover the chunk time
 * limit and interrupts. For an interrupt, the script and the run must hold the same
 * InterruptState, since a hook in the script raises what the run has to notice.
 */
#include "downloader/body_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/scripted_body.hpp"
#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::BodyStep;

struct Streamed {
    Result<TransferStats> result;
    std::string file;                   // the staging file afterwards
    std::uint64_t reported = 0;         // the sum of the Progress deltas
    // Stays empty when no Progress event was sent, which a position of 0 could not tell apart.
    std::optional<std::uint64_t> last;  // the last Progress position
};

// Streams `steps` into a staging file that holds `existing`, resumed at its end.
Streamed stream(std::vector<BodyStep> steps, std::optional<std::uint64_t> total,
                std::optional<std::uint64_t> expected_size, std::string existing = "",
                std::chrono::nanoseconds chunk_timeout = 60s,
                InterruptState interrupt = InterruptState::make()) {
    testing::TempDir dir;
    dir.write("f.part", existing);
    // There is no O_CREAT, so the write above is needed even for empty contents. The descriptor
    // starts at position 0 and without O_APPEND, so a resumed body lands after the old bytes only
    // if resume_offset is honoured.
    const int fd = ::open((dir / "f.part").c_str(), O_RDWR | O_CLOEXEC);
    DownloadConfig config;
    config.chunk_timeout = chunk_timeout;
    auto test_run = testing::make_test_run(dir.path(), config, interrupt);
    const FileJob job{.file = IndexedFile{FileId(3), PlannedFile{}},
                      .staging_path = "f.part",
                      .expected_size = expected_size,
                      .logger = VerboseLogger{}};
    // The total is the length of the whole file, not of what is left: resuming "ab" with "cd" goes
    // with a total of 4.
    const AcceptedBody target{.fd = fd,
                              .resume_offset = existing.size(),
                              .total = total,
                              .host = std::string("ia800.example.org"),
                              .hash = nullptr};
    testing::ScriptedBody body(std::move(steps));
    asio::io_context io;
    // co_spawn only queues the coroutine here; it runs inside io.run() on this thread. Calling
    // get() before run() would wait forever. The body, target and job are locals that must outlive
    // the run.
    auto future =
        asio::co_spawn(io, stream_body(body, target, *test_run.run, job), asio::use_future);
    io.run();
    Streamed out{future.get(), "", 0, std::nullopt};
    ::close(fd);
    std::ifstream in(dir / "f.part", std::ios::binary);
    out.file.assign(std::istreambuf_iterator<char>(in), {});
    // Deltas count only this run's bytes while bytes_done counts from the start of the file.
    // Resuming "ab" with "cd" gives a reported sum of 2 and a last position of 4.
    for (const ProgressEvent& event : test_run.events()) {
        if (const auto* p = std::get_if<ProgressEvent::Progress>(&event.value)) {
            out.reported += p->delta;
            out.last = p->bytes_done;
        }
    }
    return out;
}

TEST(BodyStreamTest, WritesWhatArrivesAndJudgesTheBodyLength) {
    using testing::chunk;
    using testing::end_of_body;
    struct Case {
        const char* what;
        std::vector<BodyStep> steps;
        std::optional<std::uint64_t> total;
        std::optional<std::uint64_t> expected_size;
        std::string existing;
        std::string error;  // empty: the body is accepted
        std::string file;
    };
    std::vector<Case> cases;
    cases.push_back({"a whole body, ready and waited for",
                     {chunk("abc"), chunk("def", false), end_of_body()},
                     6,
                     std::nullopt,
                     "",
                     "",
                     "abcdef"});
    // With neither a total nor an expected size there is nothing to measure against, so the end of
    // the body is accepted wherever it comes.
    cases.push_back({"a body of unknown length",
                     {chunk("abc"), end_of_body()},
                     std::nullopt,
                     std::nullopt,
                     "",
                     "",
                     "abc"});
    cases.push_back({"a resumed body continues the file",
                     {chunk("cd"), end_of_body()},
                     4,
                     std::nullopt,
                     "ab",
                     "",
                     "abcd"});
    cases.push_back({"a short body",
                     {chunk("abc"), end_of_body()},
                     6,
                     std::nullopt,
                     "",
                     "Network error: Body ended after 3 of 6 bytes",
                     "abc"});
    // The first chunk fills 3 of the 4 bytes, so only "d" of the second is written before the
    // error.
    cases.push_back({"a long body keeps nothing past the promised end",
                     {chunk("abc"), chunk("def"), end_of_body()},
                     4,
                     std::nullopt,
                     "",
                     "Network error: Body ran past 4 bytes",
                     "abcd"});
    // The expected size of 5 wins over the total of 6, and the cut falls inside a single chunk.
    cases.push_back({"the expected size is the end when it is known",
                     {chunk("abcdef"), end_of_body()},
                     6,
                     5,
                     "",
                     "Network error: Body ran past 5 bytes",
                     "abcde"});
    // The expected size also serves as the lower bound when the total is unknown.
    cases.push_back({"a body shorter than the expected size",
                     {chunk("abc"), end_of_body()},
                     std::nullopt,
                     5,
                     "",
                     "Network error: Body ended after 3 of 5 bytes",
                     "abc"});
    // The expected text is built with the same conversion functions, so this case checks that the
    // body's error is passed on, not how it is worded.
    cases.push_back({"a failed body keeps what came before",
                     {chunk("ab"), testing::body_error("connection reset")},
                     6,
                     std::nullopt,
                     "",
                     app_error_message(from_http_error(HttpClientError{
                         HttpClientError::Kind::Body, std::nullopt, "connection reset"})),
                     "ab"});
    // The reference is not const because each case's steps are moved into the run.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Streamed out = stream(std::move(c.steps), c.total, c.expected_size, c.existing);
        if (c.error.empty()) {
            ASSERT_TRUE(out.result) << app_error_message(out.result.error());
            // The byte count of an accepted body includes the resumed part: 4, not 2, for "ab"
            // continued by "cd".
            EXPECT_EQ(out.result->bytes, c.file.size());
        } else {
            ASSERT_FALSE(out.result);
            EXPECT_EQ(app_error_message(out.result.error()), c.error);
        }
        EXPECT_EQ(out.file, c.file);
        // Every way out reports what reached the disk, so the display's count matches it.
        EXPECT_EQ(out.reported, c.file.size() - c.existing.size());
        if (c.file.size() > c.existing.size()) {
            EXPECT_EQ(out.last, c.file.size());
        }
    }
}

TEST(BodyStreamTest, ASilentGapEndsTheBodyAtTheChunkTimeLimit) {
    // The limit is short because the test really waits it out; the helper's default would hold it
    // up for a minute.
    Streamed out = stream({testing::chunk("ab"), testing::stall()}, 6, std::nullopt, "", 20ms);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(app_error_message(out.result.error()),
              "Network error: Timed out after 0.02s waiting for data chunk");
    EXPECT_TRUE(out.result.error().is<AppError::Network>());  // the attempt may be retried
    EXPECT_EQ(out.file, "ab");
}

TEST(BodyStreamTest, AnInterruptEndsTheBodyAndNoChunkAfterItIsWritten) {
    {
        SCOPED_TRACE("an interrupt while a chunk is awaited");
        // Copies of this state go to the hook and to the run, so the test relies on copies sharing
        // one flag.
        const InterruptState interrupt = InterruptState::make();
        // The limit of an hour keeps a timeout from ending the stall before the interrupt does.
        Streamed out =
            stream({testing::chunk("ab"),
                    testing::stall([interrupt] { handle_console_interrupt(interrupt); })},
                   6, std::nullopt, "", 1h, interrupt);
        ASSERT_FALSE(out.result);
        EXPECT_TRUE(is_interruption(out.result.error()));
        EXPECT_EQ(out.file, "ab");
    }
    {
        SCOPED_TRACE("a chunk taken after the interrupt");
        const InterruptState interrupt = InterruptState::make();
        // The hook raises the interrupt just ahead of this chunk. The chunk's bytes do arrive, so
        // the flag has to be looked at between taking a chunk and writing it.
        BodyStep late = testing::chunk("cd");
        late.before = [interrupt] { handle_console_interrupt(interrupt); };
        Streamed out =
            stream({testing::chunk("ab"), std::move(late)}, 6, std::nullopt, "", 1h, interrupt);
        ASSERT_FALSE(out.result);
        EXPECT_EQ(app_error_message(out.result.error()),
                  app_error_message(from_io_error(IoError::made(
                      IoError::Kind::Interrupted, "Download interrupted during file transfer"))));
        EXPECT_EQ(out.file, "ab");
        // The dropped chunk must not be counted either: 2 bytes, not 4.
        EXPECT_EQ(out.reported, 2u);
    }
}

}  // namespace
}  // namespace larkfetch
