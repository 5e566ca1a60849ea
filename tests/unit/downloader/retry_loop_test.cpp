/*
 * Runs the retry loop against scripted attempt outcomes and checks what comes out of it. An
 * attempt yields a text, an AttemptFailure that may be retried, or a final AppError. The first
 * test drives run_with_retries from the first attempt to the end and compares result, stderr log
 * and observer calls. The second calls retry_after_failure, the step that decides after one
 * failure, with no retries allowed. In both, a local io_context runs the coroutine to its end
 * inside capture_fd, so the log is complete before anything is compared.
 */
#include "downloader/retry_loop.hpp"

#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/capture_fd.hpp"

namespace larkfetch {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kAddress = "https://archive.org/download/abc/abc_files.xml";

// Records what the loop told it, as "retry n/max: reason" and "exhausted n/max: reason".
class RecordingObserver final : public RetryObserver {
  public:
    void retry_granted(const RetryNotice& n) override {
        calls.push_back(fmt::format("retry {}/{}: {}", n.attempt, n.max_retries, n.reason));
    }
    void retries_exhausted(const RetryNotice& n) override {
        calls.push_back(fmt::format("exhausted {}/{}: {}", n.attempt, n.max_retries, n.reason));
    }
    // Both kinds of notice go into one list, so comparing it checks their order as well as their
    // text.
    std::vector<std::string> calls;
};

// The status stays empty, so a retry decision about such an error rests on its kind.
HttpClientError client_error(HttpClientError::Kind kind, std::string text) {
    return HttpClientError{kind, std::nullopt, std::move(text)};
}

// The length of the script is also the expected number of attempts, since the test requires it to
// be used up.
struct Case {
    const char* what;
    std::vector<AttemptResult<std::string>> script;  // one outcome per attempt, in order
    std::string result;                              // the text, or the error's message
    std::string log;
    std::vector<std::string> calls;
};

TEST(RetryLoopTest, RetriesWhatMayPassAndGivesUpWithTheRightError) {
    using K = HttpClientError::Kind;
    const auto refused = [] {
        return AttemptFailure::Transport{client_error(K::Connect, "refused")};
    };
    const auto status = [](std::uint16_t s) { return AttemptFailure::Status{s, std::nullopt}; };
    std::vector<Case> cases;
    // Two failures use two of the three retries, and the third attempt returns the body. Success
    // adds neither a log line nor a notice.
    cases.push_back({"success after a refused connection and a 503",
                     {unexpected(refused()), unexpected(status(503)), std::string("body")},
                     "body",
                     fmt::format("[verbose] retry: attempt 1/3 for {0} after refused; waiting "
                                 "0.00s (backoff)\n"
                                 "[verbose] retry: attempt 2/3 for {0} after HTTP 503 Service "
                                 "Unavailable; waiting 0.00s (backoff)\n",
                                 kAddress),
                     {"retry 1/3: refused", "retry 2/3: HTTP 503 Service Unavailable"}});
    // A Builder error is not retryable, so it ends the loop at the first attempt without reaching
    // the observer.
    cases.push_back(
        {"a client error that cannot pass: no retry, no line",
         {unexpected(AttemptFailure::Transport{client_error(K::Builder, "bad header")})},
         "Network error: bad header",
         "",
         {}});
    // The script holds an AppError here instead of an AttemptFailure, and its message comes back
    // with nothing added.
    cases.push_back({"a final error ends the loop unchanged",
                     {unexpected(AppError::XmlParsing{"x"})},
                     "Failed to parse XML: x",
                     "",
                     {}});
    // Three retries mean four attempts. The fourth failure is counted as 3/3 again, because the
    // number is that of retries used, and the final error gains the "after retries" advice.
    cases.push_back(
        {"four 503 answers exhaust the retries",
         {unexpected(status(503)), unexpected(status(503)), unexpected(status(503)),
          unexpected(status(503))},
         "Network error: HTTP error 503 Service Unavailable: archive.org remained unavailable "
         "after retries; please retry later",
         fmt::format("[verbose] retry: attempt 1/3 for {0} after HTTP 503 Service Unavailable; "
                     "waiting 0.00s (backoff)\n"
                     "[verbose] retry: attempt 2/3 for {0} after HTTP 503 Service Unavailable; "
                     "waiting 0.00s (backoff)\n"
                     "[verbose] retry: attempt 3/3 for {0} after HTTP 503 Service Unavailable; "
                     "waiting 0.00s (backoff)\n"
                     "[verbose] retry: exhausted (3/3) for {0} after HTTP 503 Service "
                     "Unavailable\n",
                     kAddress),
         {"retry 1/3: HTTP 503 Service Unavailable", "retry 2/3: HTTP 503 Service Unavailable",
          "retry 3/3: HTTP 503 Service Unavailable",
          "exhausted 3/3: HTTP 503 Service Unavailable"}});
    // A base delay of zero makes the computed back-off zero, so the test does not wait and each
    // log line shows 0.00s. The limit of three retries is the policy's default.
    RetryPolicy instant;
    instant.base_delay = 0s;
    for (Case& c : cases) {
        RecordingObserver observer;
        std::deque<AttemptResult<std::string>> script(c.script.begin(), c.script.end());
        RetryContext context{.policy = instant,
                             .address = kAddress,
                             .interrupt = InterruptState::make(),
                             .logger = VerboseLogger{LogSink::Stderr, nullptr},
                             .observer = &observer};
        // Takes the next scripted outcome by reference to the local deque. Calling front() on an
        // empty deque is undefined, so a script needs one entry for each attempt the loop makes.
        // The lambda itself must stay alive while its coroutine runs, which it does until run()
        // returns.
        auto attempt = [&]() -> asio::awaitable<AttemptResult<std::string>> {
            AttemptResult<std::string> next = std::move(script.front());
            script.pop_front();
            co_return next;
        };
        asio::io_context io;
        // This only queues the coroutine. The loop starts in io.run(), so its output falls inside
        // the capture.
        auto future =
            asio::co_spawn(io, run_with_retries<std::string>(attempt, context), asio::use_future);
        // Descriptor 2 is stderr, where the logger writes. run() returns once no work is left, so
        // the future is ready by then.
        const std::string log = testing::capture_fd(2, [&] { io.run(); });
        const Result<std::string> result = future.get();
        // Success and failure are folded into one string, so a single expected text serves both.
        EXPECT_EQ(result ? *result : app_error_message(result.error()), c.result) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_EQ(observer.calls, c.calls) << c.what;
        // Outcomes left over would mean that the loop stopped too early.
        EXPECT_TRUE(script.empty()) << c.what;
    }
}

TEST(RetryLoopTest, ExhaustedLinesNameWhatFailedLast) {
    struct LineCase {
        AttemptFailure failure;
        std::string suffix;
    };
    // A mid-stream failure carries an AppError, so its line shows the "Network error: " prefix.
    // The client errors beside it show their bare text.
    const AppError body = AppError::Network{"Body ended after 10 of 20 bytes"};
    const LineCase cases[] = {
        {AttemptFailure::Transport{client_error(HttpClientError::Kind::Connect, "refused")},
         ": refused"},
        {AttemptFailure::Status{429, std::nullopt}, " after HTTP 429 Too Many Requests"},
        {AttemptFailure::MidStream{body},
         " mid-stream: Network error: Body ended after 10 of 20 bytes"},
        {AttemptFailure::BodyRead{client_error(HttpClientError::Kind::Body, "reset")},
         " reading body: reset"},
    };
    // With no retries allowed the first failure already exhausts them: 0 used of 0, hence "(0/0)"
    // in the line.
    RetryPolicy none;
    none.max_retries = 0;
    for (const LineCase& c : cases) {
        RetryContext context{.policy = none,
                             .address = kAddress,
                             .interrupt = InterruptState::make(),
                             .logger = VerboseLogger{LogSink::Stderr, nullptr}};
        std::uint32_t attempts = 0;
        asio::io_context io;
        auto future =
            asio::co_spawn(io, retry_after_failure(c.failure, attempts, context), asio::use_future);
        const std::string log = testing::capture_fd(2, [&] { io.run(); });
        const Result<RetryDecision> decision = future.get();
        // Giving up is a normal decision, not an error, so the Result must hold a value. ASSERT
        // also stops the test before an empty one is dereferenced.
        ASSERT_TRUE(decision.has_value());
        EXPECT_EQ(*decision, RetryDecision::GiveUp);
        EXPECT_EQ(log,
                  fmt::format("[verbose] retry: exhausted (0/0) for {}{}\n", kAddress, c.suffix));
    }
}

}  // namespace
}  // namespace larkfetch
