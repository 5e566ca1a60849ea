/*
 * Receives the events of a run one at a time, prints a line for each finished file and folds every
 * event it takes into a private UiState, from which the closing summary is made. PlainReporter
 * holds that state; the coroutine decides when to stop.
 */
#include "ui/plain_reporter.hpp"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/output.hpp"
#include "ui/plain_lines.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

// One line on standard output. Bytes that are not UTF-8 (a message quoting a server) are
// replaced, so the output is always text.
void print_line(std::string_view line) {
    // The whole text is built before the lock is taken, so other writers wait only for the write,
    // and the line end goes out in the same call as the line.
    std::string text = utf8::replace_invalid(line);
    text += '\n';
    std::lock_guard lock(stdout_mutex());
    (void)write_all(STDOUT_FILENO, text);
}

class PlainReporter {
  public:
    PlainReporter(const UiStartConfig& config, TerminalCaps caps, bool to_terminal)
        : state_(new_ui_state(config, std::chrono::steady_clock::now())),
          caps_(caps),
          to_terminal_(to_terminal) {}

    // Prints a finished file's line, then applies the event. True for RunFinished.
    bool take(ProgressEvent event) {
        // Printing has to come first: `finished` points into the event, which is moved from on the
        // next step.
        if (const auto* finished = std::get_if<ProgressEvent::FileFinished>(&event.value))
            print_line(file_result_line(*finished, caps_, to_terminal_));
        return apply_event_owned(std::move(event), state_, std::chrono::steady_clock::now());
    }

    void print_summary() const { print_line(plain_run_summary(state_, caps_, to_terminal_)); }

  private:
    UiState state_;
    TerminalCaps caps_;
    bool to_terminal_;
};

}  // namespace

boost::asio::awaitable<void> run_plain_reporter(UiStartConfig config, ProgressReceiver receiver,
                                                TerminalCaps caps, bool to_terminal) {
    PlainReporter reporter(config, caps, to_terminal);
    while (std::optional<ProgressEvent> event = co_await receiver.recv()) {
        if (!reporter.take(std::move(*event)))
            continue;
        // Takes what is already queued without waiting for more. Further RunFinished events are
        // dropped, since the end is already known.
        while (std::optional<ProgressEvent> queued = receiver.try_recv()) {
            if (!std::holds_alternative<ProgressEvent::RunFinished>(queued->value))
                (void)reporter.take(std::move(*queued));
        }
        break;
    }
    reporter.print_summary();
}

}  // namespace larkfetch
