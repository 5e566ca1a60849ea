/*
 * Checks how one file is transferred into its staging file, first the judgement of a single
 * response, then whole transfers against scripted answers. The helper transfer() plants an
 * optional staging file, runs transfer_file to its end and returns the result, the bytes on disk
 * and the Range header of each request. Those headers reveal the path taken: "bytes=3-" is a
 * resume behind three staged bytes, an empty one asks for the whole file. The closing tests settle
 * when the digest of the received bytes may stand in for reading the file again.
 */
#include "downloader/transfer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "support/scripted_body.hpp"
#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

using O = ResponseOutcome;

// The staged length is also the offset the request asked for. Zero means the request carried no
// range, which turns a 206 or a 416 from something to recover from into an error.
TEST(ClassifyResponseTest, JudgesTheAnswerAgainstTheStagingFile) {
    struct Case {
        const char* what;
        std::uint16_t status;
        std::optional<std::string_view> content_range;
        // For a 206 this counts only the part being sent, not the whole file.
        std::optional<std::uint64_t> content_length;
        std::uint64_t staged;
        // Makes a difference for a 416 without Content-Range: with a digest the staging file can
        // still be proved complete later, without one it cannot.
        bool md5_known;
        std::variant<O, std::string> expected;  // outcome, or the error's display text
    };
    const std::vector<Case> cases = {
        {"200 ignores the range", 200, std::nullopt, 10, 4, true, O{O::Full{10}}},
        {"200 of unknown length", 200, std::nullopt, std::nullopt, 0, true,
         O{O::Full{std::nullopt}}},
        {"200 of length 0 promises nothing", 200, std::nullopt, 0, 0, false,
         O{O::Full{std::nullopt}}},
        {"206 continuing the file", 206, "bytes 4-9/10", 6, 4, true, O{O::Append{10}}},
        {"206 of unknown total", 206, "bytes 4-9/*", 6, 4, true, O{O::Append{10}}},
        {"206 of unknown total and length", 206, "bytes 4-9/*", std::nullopt, 4, true,
         O{O::Append{4}}},
        {"206 from elsewhere", 206, "bytes 0-9/10", 10, 4, true, O{O::InvalidRange{}}},
        {"206 without Content-Range", 206, std::nullopt, 6, 4, true, O{O::InvalidRange{}}},
        {"206 with an unsatisfied range", 206, "bytes */10", 6, 4, true, O{O::InvalidRange{}}},
        {"206 to an unranged request", 206, "bytes 0-9/10", 10, 0, true,
         "Network error: HTTP error 206 Partial Content: unexpected partial content for "
         "unranged request"},
        {"416 at the file's end", 416, "bytes */10", std::nullopt, 10, false,
         O{O::CompletePartial{}}},
        {"416 with another length", 416, "bytes */12", std::nullopt, 10, true,
         O{O::InvalidRange{}}},
        {"416 with a satisfied range", 416, "bytes 0-9/10", std::nullopt, 10, true,
         O{O::InvalidRange{}}},
        {"416 without Content-Range, digest known", 416, std::nullopt, std::nullopt, 10, true,
         O{O::CompletePartial{}}},
        {"416 without Content-Range, no digest", 416, std::nullopt, std::nullopt, 10, false,
         O{O::InvalidRange{}}},
        {"416 to an unranged request", 416, "bytes */10", std::nullopt, 0, true,
         "Network error: HTTP error 416 Range Not Satisfiable: unexpected range not "
         "satisfiable for unranged request"},
        {"404", 404, std::nullopt, 10, 0, true,
         "Network error: HTTP error 404 Not Found: item or file not found on archive.org (it "
         "may have been removed, dark, or renamed)"},
        {"204 is no file", 204, std::nullopt, std::nullopt, 0, true,
         "Network error: HTTP error 204 No Content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = classify_response(c.status, c.content_range, c.content_length, c.staged,
                                     c.md5_known, false);
        // The type held in expected picks the branch: an outcome asks for success, a string for an
        // error with exactly that text.
        if (const auto* outcome = std::get_if<O>(&c.expected)) {
            // The streamed message is evaluated only when the assertion fails, so error() is not
            // called on a success.
            ASSERT_TRUE(got) << app_error_message(got.error());
            EXPECT_EQ(*got, *outcome);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(app_error_message(got.error()), std::get<std::string>(c.expected));
        }
    }
}

namespace asio = boost::asio;
using testing::chunk;
using testing::end_of_body;
using testing::ScriptedAnswer;

constexpr const char* kUrl = "https://archive.org/download/item/f.bin";
// The digest of "abcdef".
constexpr const char* kMd5 = "e80b5017098950fc58aad83c8c14978e";

// The "-" keeps a missing staging file apart from an empty one, which reads as "". The length of
// requests also tells how many attempts were made.
struct Transferred {
    Result<TransferStats> result;
    std::string file;                   // the staging file afterwards, "-" when there is none
    std::vector<std::string> requests;  // each request's Range header, "" without one
};

// One transfer of kUrl into a staging file that holds `existing` (none when nullopt).
Transferred transfer(std::vector<ScriptedAnswer> script, std::optional<std::string> existing,
                     std::optional<std::string> md5 = kMd5,
                     std::optional<std::uint64_t> expected_size = std::nullopt) {
    testing::TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    if (existing)
        dir.write("f.bin.part", *existing);
    DownloadConfig config;
    // With both delays at zero a retry follows at once, so the retry cases take no real time.
    config.retry.base_delay = std::chrono::nanoseconds(0);
    config.retry.max_delay = std::chrono::nanoseconds(0);
    asio::thread_pool pool(1);
    auto sender = std::make_shared<testing::ScriptedSender>(std::move(script));
    auto test_run =
        testing::make_test_run(root, config, InterruptState::make(), pool.get_executor(), sender);
    // The job names its staging file directly. expected_size is separate from the 6 in
    // PlannedFile, and no test here sets it.
    const FileJob job{.file = IndexedFile{FileId(0), PlannedFile{6, kUrl, "f.bin", md5}},
                      .staging_path = "f.bin.part",
                      .expected_size = expected_size,
                      .logger = VerboseLogger{}};
    // Starts without a descriptor. It is declared here, like the job and the run, so that it
    // outlives the coroutine that is given it.
    UniqueFd staging;
    asio::io_context io;
    auto future = asio::co_spawn(io, transfer_file(*test_run.run, job, staging), asio::use_future);
    io.run();
    // The file is presumed missing until the check below finds it. get() rethrows an exception
    // that left the coroutine, which would end the test there.
    Transferred out{future.get(), "-", {}};
    if (std::filesystem::exists(dir / "f.bin.part")) {
        std::ifstream in(dir / "f.bin.part", std::ios::binary);
        out.file.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (std::size_t i = 0; i < sender->requests().size(); ++i)
        out.requests.push_back(sender->header(i, "Range"));
    pool.join();
    return out;
}

// An empty body list is allowed, for answers judged by their status and headers alone.
ScriptedAnswer answer(std::uint16_t status, std::vector<testing::BodyStep> body,
                      std::vector<HttpHeader> headers = {}) {
    return ScriptedAnswer{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

HttpHeader content_range(std::string value) {
    return HttpHeader{"Content-Range", std::move(value)};
}

// A staging file that an answer contradicts is dropped once and the file requested whole. The
// single reset is what keeps a server that repeats itself from causing an endless loop.
TEST(TransferTest, RepairsAStagingFileTheAnswerContradictsOnce) {
    struct Case {
        const char* what;
        std::vector<ScriptedAnswer> script;
        std::optional<std::string> existing;
        std::string result;  // "" for a transfer that ends with the whole file
        std::vector<std::string> ranges;
    };
    std::vector<Case> cases;
    // Three staged bytes ask for "bytes=3-", but the answer starts at 0. Appending it would give
    // "abcabcdef", so the staged bytes go and the second request has no range.
    cases.push_back({"a 206 for another range: dropped and asked for whole",
                     {answer(206, {chunk("abcdef"), end_of_body()}, {content_range("bytes 0-5/6")}),
                      answer(200, {chunk("abcdef"), end_of_body()})},
                     "abc",
                     "",
                     {"bytes=3-", ""}});
    // The total of 6 equals the staged length, so the file looks complete, and only its digest
    // shows that the content is wrong.
    cases.push_back({"a 416 for a complete staging file whose digest fails: refetched",
                     {answer(416, {}, {content_range("bytes */6")}),
                      answer(200, {chunk("abcdef"), end_of_body()})},
                     "abcxyz",
                     "",
                     {"bytes=6-", ""}});
    // The matching digest ends the transfer after one request; the script has no second answer to
    // give.
    cases.push_back({"a 416 for a complete staging file that matches: kept without a body",
                     {answer(416, {}, {content_range("bytes */6")})},
                     "abcdef",
                     "",
                     {"bytes=6-"}});
    // After the reset nothing is staged, so the same 206 now answers a request without a range.
    // classify_response makes that an error, and the transfer ends with it.
    cases.push_back(
        {"a second contradiction after the reset fails the file",
         {answer(206, {}, {content_range("bytes 0-5/6")}),
          answer(206, {}, {content_range("bytes 0-5/6")})},
         "abc",
         "Network error: HTTP error 206 Partial Content: unexpected partial content for unranged "
         "request",
         {"bytes=3-", ""}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transferred out = transfer(std::move(c.script), c.existing);
        if (c.result.empty()) {
            ASSERT_TRUE(out.result) << app_error_message(out.result.error());
            EXPECT_EQ(out.file, "abcdef");
            // Holds even for the kept file, for which no body arrived: the count is the size of
            // the file, not the traffic of this run.
            EXPECT_EQ(out.result->bytes, 6u);
        } else {
            ASSERT_FALSE(out.result);
            EXPECT_EQ(app_error_message(out.result.error()), c.result);
        }
        // Comparing the whole list fixes the number of requests too, so one retry too many fails
        // the case.
        EXPECT_EQ(out.requests, c.ranges);
    }
}

TEST(TransferTest, RetriesWhatMayPassAndResumesFromWhatArrived) {
    // There is no field for an existing file: these cases start with nothing staged, so a range in
    // a later request can only come from bytes this run wrote.
    struct Case {
        const char* what;
        std::vector<ScriptedAnswer> script;
        std::string result;  // "" for a transfer that ends with the whole file
        std::vector<std::string> ranges;
    };
    std::vector<Case> cases;
    // The 503 brought no bytes, so the second request starts from the beginning as well.
    cases.push_back({"a 503, then the file",
                     {answer(503, {}), answer(200, {chunk("abcdef"), end_of_body()})},
                     "",
                     {"", ""}});
    // No response arrives at all here; a failed connection is retried just as a temporary server
    // error is.
    cases.push_back({"a failed send, then the file",
                     {ScriptedAnswer{.send_error = HttpClientError{HttpClientError::Kind::Connect,
                                                                   std::nullopt, "refused"}},
                      answer(200, {chunk("abcdef"), end_of_body()})},
                     "",
                     {"", ""}});
    // The 200 announces six bytes, through the length set below, but ends after three. Those three
    // are kept, and the next request asks for the rest from offset 3.
    cases.push_back({"a short body, then the rest",
                     {answer(200, {chunk("abc"), end_of_body()}, {}),
                      answer(206, {chunk("def"), end_of_body()}, {content_range("bytes 3-5/6")})},
                     "",
                     {"", "bytes=3-"}});
    // The single entry in the expected ranges is what proves that no second request was sent.
    cases.push_back({"a 404 is not retried",
                     {answer(404, {})},
                     "Network error: HTTP error 404 Not Found: item or file not found on "
                     "archive.org (it may have been removed, dark, or renamed)",
                     {""}});
    cases.back().script.front().declared_length = std::nullopt;
    // The answer helper has no parameter for the length, so it is set afterwards. Index 2 is the
    // case with the short body: a row inserted before it would move this setting to another case.
    cases[2].script.front().declared_length = 6;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transferred out = transfer(std::move(c.script), std::nullopt);
        if (c.result.empty()) {
            ASSERT_TRUE(out.result) << app_error_message(out.result.error());
            EXPECT_EQ(out.file, "abcdef");
        } else {
            ASSERT_FALSE(out.result);
            EXPECT_EQ(app_error_message(out.result.error()), c.result);
        }
        EXPECT_EQ(out.requests, c.ranges);
    }
}

// The task re-reads a staging file from disk unless the transfer hands it the digest of what
// it wrote: only a body written whole from byte 0 by the last attempt may vouch for the file.
TEST(ReceivedDigestTest, ACleanRunVouchesForTheFileAndIsNotReRead) {
    // The body comes in two chunks, so the digest has to be carried across them and cannot be that
    // of a single chunk.
    Transferred out =
        transfer({answer(200, {chunk("abc"), chunk("def"), end_of_body()})}, std::nullopt);
    ASSERT_TRUE(out.result) << app_error_message(out.result.error());
    ASSERT_TRUE(out.result->received_md5);
    EXPECT_EQ(out.result->received_md5->digest, kMd5);
    // The digest comes with the number of bytes it covers, and 6 shows that this is the whole
    // file.
    EXPECT_EQ(out.result->received_md5->length, 6u);
}

TEST(ReceivedDigestTest, AResumedFileIsReRead) {
    struct Case {
        const char* what;
        std::vector<ScriptedAnswer> script;
        std::optional<std::string> existing;
    };
    std::vector<Case> cases;
    // Only "def" passes through this transfer. A digest of those bytes says nothing about the
    // "abc" that was already on disk.
    cases.push_back({"resumed from a staging file of an earlier run",
                     {answer(206, {chunk("def"), end_of_body()}, {content_range("bytes 3-5/6")})},
                     "abc"});
    // All six bytes come from this run, but from two attempts. The last one began at offset 3, so
    // it cannot vouch for the whole file either.
    cases.push_back({"resumed after a broken attempt of this run",
                     {answer(200, {chunk("abc"), end_of_body()}),
                      answer(206, {chunk("def"), end_of_body()}, {content_range("bytes 3-5/6")})},
                     std::nullopt});
    // The announced six bytes are what makes the three-byte body count as broken and leads to the
    // second attempt.
    cases.back().script.front().declared_length = 6;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transferred out = transfer(std::move(c.script), c.existing);
        ASSERT_TRUE(out.result) << app_error_message(out.result.error());
        EXPECT_EQ(out.file, "abcdef");
        // The content is right, yet the transfer makes no claim about it: neither a digest nor a
        // verified flag is set, so the check is left to whoever reads the file next.
        EXPECT_FALSE(out.result->received_md5);
        EXPECT_FALSE(out.result->md5_verified);
    }
}

}  // namespace
}  // namespace larkfetch
