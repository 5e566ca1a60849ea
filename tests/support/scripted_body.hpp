#pragma once
// A response body a test scripts, step by step, and a run context for the download road's
// inner steps that collects the progress events it is sent.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "downloader/body_source.hpp"
#include "downloader/run_context.hpp"

namespace larkfetch::testing {

// One step of a scripted body.
struct BodyStep {
    struct Chunk {
        std::string bytes;
        bool ready = true;  // there already, or only after a wait
    };
    struct Stall {};  // no chunk ever comes; ends only when the wait is cancelled
    struct End {};
    struct Error {
        HttpClientError error;
    };
    std::variant<Chunk, Stall, End, Error> value;
    // Run when the step is taken, before its outcome is handed out (an interrupt, say).
    std::function<void()> before{};
};

inline BodyStep chunk(std::string bytes, bool ready = true) {
    return BodyStep{BodyStep::Chunk{std::move(bytes), ready}};
}
inline BodyStep stall(std::function<void()> before = {}) {
    return BodyStep{BodyStep::Stall{}, std::move(before)};
}
inline BodyStep end_of_body() {
    return BodyStep{BodyStep::End{}};
}
inline BodyStep body_error(std::string text) {
    return BodyStep{BodyStep::Error{
        HttpClientError{HttpClientError::Kind::Body, std::nullopt, std::move(text)}}};
}

class ScriptedBody final : public BodySource {
  public:
    explicit ScriptedBody(std::vector<BodyStep> steps) : steps_(steps.begin(), steps.end()) {}

    boost::asio::awaitable<ChunkResult> next_chunk() override {
        if (auto taken = take())
            co_return std::move(*taken);
        // A stall: a wait that only a cancellation ends.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        std::chrono::hours(1));
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return ChunkResult(std::optional<BodyChunk>());
    }

    std::optional<ChunkResult> ready_chunk() override {
        if (steps_.empty())
            return ChunkResult(std::optional<BodyChunk>());
        const auto* piece = std::get_if<BodyStep::Chunk>(&steps_.front().value);
        if (piece == nullptr || !piece->ready)
            return std::nullopt;
        return take();
    }

    std::size_t pulls() const { return pulls_; }

  private:
    // The next step's outcome; nothing for a stall, which stays in place.
    std::optional<ChunkResult> take() {
        ++pulls_;
        if (steps_.empty())
            return ChunkResult(std::optional<BodyChunk>());
        BodyStep& step = steps_.front();
        if (step.before) {
            auto before = std::move(step.before);
            step.before = nullptr;
            before();
        }
        if (std::holds_alternative<BodyStep::Stall>(step.value))
            return std::nullopt;
        std::optional<ChunkResult> out;
        if (auto* piece = std::get_if<BodyStep::Chunk>(&step.value))
            out.emplace(std::optional<BodyChunk>(BodyChunk(std::move(piece->bytes))));
        else if (std::holds_alternative<BodyStep::End>(step.value))
            out.emplace(std::optional<BodyChunk>());
        else
            out.emplace(unexpected(std::get<BodyStep::Error>(step.value).error));
        // The end and an error stay: every later pull gives them again.
        if (std::holds_alternative<BodyStep::Chunk>(step.value))
            steps_.pop_front();
        return out;
    }

    std::deque<BodyStep> steps_;
    std::size_t pulls_ = 0;
};

// One scripted answer: a status, its header fields and its body; or a failed send.
struct ScriptedAnswer {
    std::uint16_t status = 200;
    std::vector<HttpHeader> headers{};
    std::vector<BodyStep> body{};
    std::optional<std::uint64_t> declared_length{};
    std::optional<HttpClientError> send_error{};
};

class ScriptedAnswerBody final : public ReceivedAnswer {
  public:
    explicit ScriptedAnswerBody(ScriptedAnswer answer)
        : status_(answer.status), length_(answer.declared_length), body_(std::move(answer.body)) {
        for (HttpHeader& h : answer.headers)
            headers_.append(std::move(h.name), std::move(h.value));
    }
    boost::asio::awaitable<ChunkResult> next_chunk() override { return body_.next_chunk(); }
    std::optional<ChunkResult> ready_chunk() override { return body_.ready_chunk(); }
    std::uint16_t status() const override { return status_; }
    const HttpHeaders& headers() const override { return headers_; }
    std::optional<std::uint64_t> declared_length() const override { return length_; }

  private:
    std::uint16_t status_;
    HttpHeaders headers_;
    std::optional<std::uint64_t> length_;
    ScriptedBody body_;
};

// Answers requests in turn from a script and keeps the requests it was sent. A request past
// the script fails to send.
class ScriptedSender final : public RequestSender {
  public:
    explicit ScriptedSender(std::vector<ScriptedAnswer> answers) {
        for (ScriptedAnswer& a : answers)
            answers_->push_back(std::move(a));
    }

    boost::asio::awaitable<Interruptible<SentAnswer>> send(
        HttpRequest request, InterruptState interrupt) const override {
        requests_->push_back(std::move(request));
        if (!interrupt.is_running())
            co_return Interruptible<SentAnswer>(unexpected(Interrupted{}));
        if (answers_->empty())
            co_return SentAnswer(unexpected(
                HttpClientError{HttpClientError::Kind::Connect, std::nullopt, "script ended"}));
        ScriptedAnswer next = std::move(answers_->front());
        answers_->pop_front();
        if (next.send_error)
            co_return SentAnswer(unexpected(std::move(*next.send_error)));
        co_return SentAnswer(std::make_unique<ScriptedAnswerBody>(std::move(next)));
    }

    const std::vector<HttpRequest>& requests() const { return *requests_; }
    // The value of `name` in request `i`, or "" without one.
    std::string header(std::size_t i, std::string_view name) const {
        for (const HttpHeader& h : (*requests_)[i].headers)
            if (h.name == name)
                return h.value;
        return "";
    }

  private:
    std::shared_ptr<std::deque<ScriptedAnswer>> answers_ =
        std::make_shared<std::deque<ScriptedAnswer>>();
    std::shared_ptr<std::vector<HttpRequest>> requests_ =
        std::make_shared<std::vector<HttpRequest>>();
};

// A run context over the given sender (none for a body alone), root and settings, whose events a
// test reads back from `received`.
struct TestRun {
    std::shared_ptr<RunContext> run;
    EventReceiver<ProgressEvent> received;

    std::vector<ProgressEvent> events() {
        std::vector<ProgressEvent> out;
        while (auto event = received.try_recv())
            out.push_back(std::move(*event));
        return out;
    }
};

inline TestRun make_test_run(std::string root, DownloadConfig config, InterruptState interrupt,
                             boost::asio::any_io_executor hash_pool = {},
                             std::shared_ptr<const RequestSender> sender_of_requests = nullptr,
                             std::uint64_t file_count = 1) {
    auto [sender, receiver] = make_event_channel<ProgressEvent>();
    std::shared_ptr<SharedRateLimiter> limiter;
    if (config.rate_limit)
        limiter = std::make_shared<SharedRateLimiter>(*config.rate_limit,
                                                      std::chrono::steady_clock::now());
    auto run = std::make_shared<RunContext>(RunContext{
        .sender = std::move(sender_of_requests),
        .cookies = nullptr,
        .config = config,
        .interrupt = std::move(interrupt),
        .logger = VerboseLogger{},
        .hash_pool = std::move(hash_pool),
        .root = std::move(root),
        .file_count = file_count,
        .scheduler = new_scheduler_state(),
        .limiter = std::move(limiter),
        .events = std::move(sender),
        .finished = FinishedCounter{},
    });
    return TestRun{std::move(run), std::move(receiver)};
}

}  // namespace larkfetch::testing
