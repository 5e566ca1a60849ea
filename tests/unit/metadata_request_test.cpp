/*
 * Runs a listing fetch against scripted answers, with no network, and checks which failure is
 * reported when one body holds several. Each case goes through fetch, which sets up the sender,
 * observer and policy, drives the coroutine to its end on a private io_context and flattens the
 * nested result into an Outcome. The prefix of its text tells a failed request from a document
 * that arrived but did not parse. Request and retry counts are compared too, so a needless retry
 * also fails a case.
 */
#include "metadata_request.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/interrupts.hpp"
#include "support/scripted_body.hpp"

namespace larkfetch {
namespace {

namespace asio = boost::asio;
using testing::body_error;
using testing::chunk;
using testing::end_of_body;
using testing::ScriptedAnswer;
using testing::ScriptedSender;

// Has to parse as a URL, because fetch dereferences the parse result directly.
constexpr const char* kAddress = "https://archive.org/download/abc/abc_files.xml";
// The expected texts spell the limit out as 100 and 101 bytes, so changing it means changing them.
// It must also stay above 47, the length of the well-formed test document.
constexpr std::uint64_t kLimit = 100;  // small, so that a test body can run past it

// Counts granted retries only; giving up leaves the count alone.
class NoticeCounter final : public RetryObserver {
  public:
    void retry_granted(const RetryNotice&) override { ++retries; }
    void retries_exhausted(const RetryNotice&) override {}
    int retries = 0;
};

// Closes the body normally after the given steps. The cases with a read error build their
// ScriptedAnswer directly, since their body must stop at body_error instead.
ScriptedAnswer answer(std::vector<testing::BodyStep> body,
                      std::optional<std::uint64_t> declared_length = std::nullopt) {
    body.push_back(end_of_body());
    return ScriptedAnswer{.body = std::move(body), .declared_length = declared_length};
}

// The cases fill this by position as text, requests, retries, so the order of the fields matters.
struct Outcome {
    std::string text;  // the records' names, the document's failure, or the request's error
    std::size_t requests = 0;
    int retries = 0;
};

Outcome fetch(std::vector<ScriptedAnswer> script) {
    const ScriptedSender sender(std::move(script));
    NoticeCounter observer;
    RetryPolicy policy;
    // With both delays at zero, the retry cases need not sit through a backoff.
    policy.base_delay = policy.max_delay = std::chrono::nanoseconds(0);
    const auto url = Url::parse(kAddress);
    const InterruptState interrupt = testing::interrupt_state();
    const VerboseLogger logger;
    // The loop takes its arguments by reference: they live here until io.run() returns.
    asio::io_context io;
    auto future = asio::co_spawn(io,
                                 fetch_listing_with_retry(sender, nullptr, observer, *url, policy,
                                                          interrupt, logger, kLimit),
                                 asio::use_future);
    // Returns once the coroutine has finished and no work is left, so the future below is ready.
    // An exception that escaped the coroutine is rethrown by get().
    io.run();
    auto listing = future.get();
    Outcome out{"", sender.requests().size(), observer.retries};
    // Two layers to unwrap: the outer one fails when the request did, the inner one when the whole
    // body came but its XML was bad.
    if (!listing) {
        out.text = "request: " + app_error_message(listing.error());
    } else if (!*listing) {
        out.text = "document: " + app_error_message(listing->error());
    } else {
        out.text = "records:";
        for (const XmlFile& f : **listing)
            out.text += " " + f.name;
    }
    return out;
}

// The checks keep the order they have over a whole body, whatever chunk each trouble is in:
// the declared length, then per chunk the running limit and the read errors, then UTF-8, then
// the document's own failures.
TEST(FetchListingTest, ReportsTheFailureThatComesFirstInTheBodysOrder) {
    const std::string doc = "<files><file name=\"a\"/><file name=\"b\"/></files>";
    const std::string mismatched = "<files></file>";  // the reader fails at once
    // Fits the limit on its own, but not after another chunk: behind the 14 bytes of the
    // mismatched document it makes 114.
    const std::string over = std::string(kLimit, ' ');
    const std::string cap =
        "request: Network error: Response body exceeded maximum allowed limit of 100 bytes";
    const std::string not_utf8 = "request: Network error: Response body is not valid UTF-8: ";
    const std::string xml_failure =
        "document: Failed to parse XML: Failed to parse _files.xml metadata: ";
    struct Case {
        const char* what;
        std::vector<ScriptedAnswer> script;
        Outcome want;
    };
    // Error positions count bytes over the whole body, not within a chunk. For index 27, the
    // mismatched document takes 14 bytes and the comment 11, as its accented letter is two bytes;
    // "ab" fills 25 and 26, and the bad byte follows. For index 8, the unfinished sequence starts
    // right after the 8 bytes of its root element, though its last byte comes in the next chunk.
    const Case cases[] = {
        {"a document in chunks, split inside a tag and a name",
         {answer({chunk(doc.substr(0, 10)), chunk(doc.substr(10, 9)), chunk(doc.substr(19))})},
         {"records: a b", 1, 0}},
        {"a declared length that the body keeps",
         {answer({chunk(doc.substr(0, 25)), chunk(doc.substr(25))}, doc.size())},
         {"records: a b", 1, 0}},
        {"the declared length is judged before anything is read",
         {answer({chunk(mismatched)}, kLimit + 1)},
         {"request: Network error: Response body size (101 bytes) exceeds maximum allowed limit "
          "of 100 bytes",
          1, 0}},
        {"an early XML error, then the limit exceeded later: the limit",
         {answer({chunk(mismatched), chunk(over)})},
         {cap, 1, 0}},
        {"an early XML error, then bad UTF-8 later: the UTF-8 error, indexed in the whole body",
         {answer({chunk(mismatched), chunk("<!-- \xC3\xA9 -->"), chunk("ab\xFF")})},
         {not_utf8 + "invalid utf-8 sequence of 1 bytes from index 27", 1, 0}},
        {"a sequence cut between chunks is no error",
         {answer({chunk("<files><file name=\"\xE2\x82"), chunk("\xAC\"/></files>")})},
         {"records: \xE2\x82\xAC", 1, 0}},
        {"a body that ends inside a sequence",
         {answer({chunk("<files/>\xF0\x9F"), chunk("\x98")})},
         {not_utf8 + "incomplete utf-8 byte sequence from index 8", 1, 0}},
        {"bad UTF-8 early, then the limit exceeded later: the limit",
         {answer({chunk("<files>\xFF"), chunk(over)})},
         {cap, 1, 0}},
        {"an XML error, then a read error: retried, and the retry's good body parses",
         {ScriptedAnswer{.body = {chunk(mismatched), body_error("connection reset")}},
          answer({chunk(doc)})},
         {"records: a b", 2, 1}},
        {"bad UTF-8, then a read error: retried too",
         {ScriptedAnswer{.body = {chunk("<files>\xFF"), body_error("connection reset")}},
          answer({chunk(doc.substr(0, 30)), chunk(doc.substr(30))})},
         {"records: a b", 2, 1}},
        {"the document's failure comes after the whole body, with its preview",
         {answer({chunk(mismatched), chunk("<!--x-->")})},
         {xml_failure + "mismatched tag at line 1, column 10. Content preview: " + mismatched +
              "<!--x-->",
          1, 0}},
        {"a body of exactly the limit is read whole",
         {answer({chunk(doc), chunk(std::string(kLimit - doc.size(), ' '))})},
         {"records: a b", 1, 0}},
    };
    for (const Case& c : cases) {
        // The table is const and fetch consumes its script, so each run gets a copy.
        std::vector<ScriptedAnswer> script = c.script;
        const Outcome got = fetch(std::move(script));
        EXPECT_EQ(got.text, c.want.text) << c.what;
        EXPECT_EQ(got.requests, c.want.requests) << c.what;
        EXPECT_EQ(got.retries, c.want.retries) << c.what;
    }
}

}  // namespace
}  // namespace larkfetch
