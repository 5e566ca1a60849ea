#include "downloader/retry_decision.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/event_channel.hpp"
#include "runtime/runtime.hpp"
#include "support/capture_fd.hpp"

namespace larkfetch {

namespace asio = boost::asio;
namespace {

using namespace std::chrono_literals;

constexpr const char* kUrl = "https://archive.org/download/item/a.bin";

class RetryDecisionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = Runtime::start(2);
        ASSERT_TRUE(started.has_value());
        rt_ = std::move(*started);
    }

    // The loop's context with a transfer's observer; valid until the next call.
    RetryContext context(bool with_scheduler, bool with_events) {
        const VerboseLogger logger{LogSink::Stderr, nullptr};
        observer_.emplace(with_scheduler ? scheduler_ : nullptr,
                          with_events ? &channel_.first : nullptr, FileId{7}, logger);
        return RetryContext{.policy = {},
                            .address = kUrl,
                            .interrupt = interrupt_,
                            .logger = logger,
                            .observer = &*observer_,
                            .random = [] { return std::uint64_t{0}; }};  // the shortest back-off
    }

    // Starts the decision on the workers; the future yields it within the test's guard.
    std::future<std::optional<Result<RetryDecision>>> start(AttemptFailure failure,
                                                            std::uint32_t& attempts,
                                                            RetryContext ctx) {
        auto body = [](AttemptFailure f, std::uint32_t& n,
                       RetryContext c) -> asio::awaitable<std::optional<Result<RetryDecision>>> {
            co_return co_await retry_after_failure(std::move(f), n, std::move(c));
        };
        return asio::co_spawn(asio::make_strand(rt_->executor()),
                              body(std::move(failure), attempts, std::move(ctx)), asio::use_future);
    }

    Result<RetryDecision> decide(AttemptFailure failure, std::uint32_t& attempts,
                                 RetryContext ctx) {
        auto future = start(std::move(failure), attempts, std::move(ctx));
        if (future.wait_for(10s) != std::future_status::ready)
            throw std::runtime_error("the decision did not end within the test's guard");
        return std::move(*future.get());
    }

    std::vector<ProgressEvent> events() {
        std::vector<ProgressEvent> out;
        while (auto e = channel_.second.try_recv())
            out.push_back(std::move(*e));
        return out;
    }

    std::unique_ptr<Runtime> rt_;
    InterruptState interrupt_ = InterruptState::make();
    std::shared_ptr<SchedulerState> scheduler_ = new_scheduler_state();
    std::pair<ProgressSender, ProgressReceiver> channel_ = make_event_channel<ProgressEvent>();
    std::optional<TransferRetryObserver> observer_;
};

TEST_F(RetryDecisionTest, ServiceUnavailableSlowsTheRunTellsTheDisplayAndWaits) {
    std::uint32_t attempts = 0;
    std::future<std::optional<Result<RetryDecision>>> pending;
    const std::string log = testing::capture_fd(2, [&] {
        pending = start(AttemptFailure::Status{503, "5"}, attempts, context(true, true));
        // The wait has begun once the sleep registered; the user interrupts it.
        while (interrupt_.waiters() == 0)
            std::this_thread::yield();
        handle_console_interrupt(interrupt_);
        ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    });
    std::optional<Result<RetryDecision>> outcome = pending.get();
    ASSERT_TRUE(outcome && !outcome->has_value());
    EXPECT_EQ(app_error_message(outcome->error()),
              "File operation failed: Download interrupted by user");
    EXPECT_EQ(attempts, 1u);  // raised before the wait, kept after the interruption

    EXPECT_EQ(log, fmt::format("[verbose] scheduler: backpressure after HTTP 503 Service "
                               "Unavailable: ceiling 4->2, cooldown 5.00s (retry-after)\n"
                               "[verbose] retry: attempt 1/3 for {} after HTTP 503 Service "
                               "Unavailable; waiting 5.00s (retry-after)\n",
                               kUrl));
    const std::vector<ProgressEvent> sent = events();
    ASSERT_EQ(sent.size(), 2u);
    const auto* status = std::get_if<ProgressEvent::SchedulerStatus>(&sent[0].value);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->snapshot.ceiling, 2u);
    EXPECT_TRUE(status->snapshot.cooldown_remaining.has_value());
    EXPECT_EQ(sent[1], ProgressEvent(ProgressEvent::FileStatus{
                           std::nullopt, std::chrono::nanoseconds(5s), FileId{7},
                           std::pair<std::uint32_t, std::uint32_t>{1, 3}, FilePhase::RetryWait}));
}

TEST_F(RetryDecisionTest, FourthTooManyRequestsGivesUpAfterHalvingOnceMore) {
    std::uint32_t attempts = 0;
    std::vector<Result<RetryDecision>> decisions;
    const std::string log = testing::capture_fd(2, [&] {
        for (int i = 0; i < 4; ++i)
            decisions.push_back(
                decide(AttemptFailure::Status{429, "0"}, attempts, context(true, false)));
    });
    ASSERT_EQ(decisions.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(*decisions[i], RetryDecision::Retry);
    EXPECT_EQ(*decisions[3], RetryDecision::GiveUp);
    EXPECT_EQ(attempts, 3u);
    EXPECT_EQ(scheduler_snapshot(*scheduler_).ceiling, 1u);

    const std::string tail = fmt::format(
        "[verbose] scheduler: backpressure after HTTP 429 Too Many Requests (retries "
        "exhausted): ceiling 1->1, cooldown 0.00s (retry-after)\n"
        "[verbose] retry: exhausted (3/3) for {} after HTTP 429 Too Many Requests\n",
        kUrl);
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_NE(log.find("ceiling 4->2"), std::string::npos);
    EXPECT_NE(log.find("ceiling 2->1"), std::string::npos);
    EXPECT_NE(log.find("attempt 3/3 for"), std::string::npos);
}

TEST_F(RetryDecisionTest, OtherFailuresNeitherThrottleNorTellTheDisplay) {
    struct Case {
        AttemptFailure failure;
        std::uint32_t attempts;
        std::string line;
    };
    RetryPolicy instant;
    instant.base_delay = 0s;  // no wait, so the retry path runs through quickly
    const AppError body = AppError::Network{"Body ended after 10 of 20 bytes"};
    std::vector<Case> cases;
    cases.push_back({AttemptFailure::Status{500, std::nullopt}, 0,
                     fmt::format("[verbose] retry: attempt 1/3 for {} after HTTP 500 Internal "
                                 "Server Error; waiting 0.00s (backoff)\n",
                                 kUrl)});
    cases.push_back({AttemptFailure::MidStream{body}, 1,
                     fmt::format("[verbose] retry: attempt 2/3 for {} after mid-stream error "
                                 "(Network error: Body ended after 10 of 20 bytes); waiting "
                                 "0.00s (backoff)\n",
                                 kUrl)});
    cases.push_back({AttemptFailure::Transport{
                         {HttpClientError::Kind::Connect, std::nullopt, "Connection refused"}},
                     0,
                     fmt::format("[verbose] retry: attempt 1/3 for {} after Connection "
                                 "refused; waiting 0.00s (backoff)\n",
                                 kUrl)});
    cases.push_back({AttemptFailure::MidStream{body}, 3,
                     fmt::format("[verbose] retry: exhausted (3/3) for {} mid-stream: Network "
                                 "error: Body ended after 10 of 20 bytes\n",
                                 kUrl)});
    cases.push_back(
        {AttemptFailure::Transport{
             {HttpClientError::Kind::Connect, std::nullopt, "Connection refused"}},
         3, fmt::format("[verbose] retry: exhausted (3/3) for {}: Connection refused\n", kUrl)});
    cases.push_back({AttemptFailure::Status{503, std::nullopt}, 3,
                     fmt::format("[verbose] retry: exhausted (3/3) for {} after HTTP 503 Service "
                                 "Unavailable\n",
                                 kUrl)});  // no scheduler: nothing to slow down
    for (Case& c : cases) {
        RetryContext ctx = context(false, true);
        ctx.policy = instant;
        std::uint32_t attempts = c.attempts;
        const std::string log = testing::capture_fd(2, [&] {
            const Result<RetryDecision> d = decide(c.failure, attempts, ctx);
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(*d, c.attempts < 3 ? RetryDecision::Retry : RetryDecision::GiveUp);
        });
        EXPECT_EQ(log, c.line);
        EXPECT_EQ(attempts, std::min<std::uint32_t>(c.attempts + 1, 3));
        EXPECT_TRUE(events().empty()) << c.line;
    }
    EXPECT_EQ(scheduler_snapshot(*scheduler_).ceiling, 4u);
}

TEST_F(RetryDecisionTest, BackoffOnAPlainServerErrorIsHonouredWithoutADisplay) {
    // 500 with a Retry-After: the header decides the delay; still no event, no throttle.
    std::uint32_t attempts = 0;
    const std::string log = testing::capture_fd(2, [&] {
        EXPECT_EQ(*decide(AttemptFailure::Status{500, "0"}, attempts, context(true, false)),
                  RetryDecision::Retry);
    });
    EXPECT_NE(log.find("waiting 0.00s (retry-after)"), std::string::npos) << log;
    EXPECT_EQ(scheduler_snapshot(*scheduler_), (SchedulerSnapshot{0, 4, 0, std::nullopt}));
}

}  // namespace
}  // namespace larkfetch
