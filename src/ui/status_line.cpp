/*
 * Draws an animated line on standard output from a coroutine and ends it with an erase or a result
 * line. Starting a line builds the shared state and, given an interactive output and an executor,
 * spawns the spinner on its own strand. Each frame takes a fresh copy of the text, so a text
 * change needs no signal to the task. Stopping clears the active flag, cancels the task and then
 * erases under the output lock; printing a result stops the line first.
 */
#include "ui/status_line.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/output.hpp"
#include "runtime/skip_interval.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

// What the owner and the spinner task share.
struct SpinnerShared {
    std::mutex text_mutex;
    std::string text;
    // Set exactly when standard output is interactive, cleared when the line ends. The
    // spinner checks it again under the output lock, so no frame follows the clearing.
    std::atomic<bool> active{false};
};

struct SpinnerTask {
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<asio::cancellation_signal> cancel;
};

// Time between frames: 120 ms for Quadrant, 80 ms for every other style.
std::chrono::milliseconds period_of(SpinnerStyle style) {
    return style == SpinnerStyle::Quadrant ? std::chrono::milliseconds(120)
                                           : std::chrono::milliseconds(80);
}

// Returns a copy so that the text lock is released before the frame is built and the output lock
// is taken; the two locks are never held together.
std::string copy_text(SpinnerShared& shared) {
    std::lock_guard lock(shared.text_mutex);
    return shared.text;
}

// The spinner's own width rule: an unreadable size counts as 80 columns, a 0 is kept.
std::uint16_t spinner_width() {
    const auto size = console_size();
    return size ? size->columns : 80;
}

asio::awaitable<void> run_spinner(std::shared_ptr<SpinnerShared> shared, TerminalCaps caps,
                                  SpinnerStyle style, std::chrono::milliseconds first_delay,
                                  std::shared_ptr<asio::cancellation_signal> keep_signal) {
    (void)keep_signal;  // the signal must outlive the slot this task is bound to
    try {
        SkipInterval interval(co_await asio::this_coro::executor, period_of(style), first_delay);
        for (std::uint64_t counter = 0;; ++counter) {
            co_await interval.tick();
            // Ends the task without building a frame when the line was stopped during the wait,
            // even if the cancellation has not arrived yet.
            if (!shared->active.load())
                co_return;
            const std::string frame =
                spinner_frame(style, counter, caps, copy_text(*shared), spinner_width());
            std::lock_guard lock(stdout_mutex());
            if (!shared->active.load())
                co_return;
            write_all(STDOUT_FILENO, frame);
        }
    } catch (const std::exception&) {
        // Aborted by stop_status_line, or the runtime is going away: the line is the
        // owner's to clear.
    }
}

}  // namespace

// The spinner holds only the shared part, so a task still winding down neither keeps this object
// alive nor reaches into it after the owner is gone.
struct StatusLine::State {
    std::shared_ptr<SpinnerShared> shared = std::make_shared<SpinnerShared>();
    // Set by printing or clearing, not by a bare stop, which lowers only the active flag.
    std::atomic<bool> finished{false};
    TerminalCaps caps;
    // Fixed at the start, so a stop can still tell that the line needs erasing after active has
    // been cleared.
    bool interactive = false;
    std::mutex spinner_mutex;
    std::optional<SpinnerTask> spinner;  // under spinner_mutex
};

StatusLine::StatusLine(std::shared_ptr<State> state) : state_(std::move(state)) {}

const TerminalCaps& StatusLine::caps() const {
    return state_->caps;
}

bool StatusLine::interactive() const {
    return state_->interactive;
}

bool StatusLine::finished() const {
    return state_->finished.load();
}

StatusLine::~StatusLine() {
    // A moved-from line owns nothing; a line already stopped is not cleared twice.
    if (state_ && state_->shared->active.load())
        stop_status_line(*this);
}

StatusLine start_status_line_with(std::string text, SpinnerStyle style,
                                  std::optional<std::chrono::milliseconds> first_delay,
                                  std::optional<asio::any_io_executor> runtime) {
    auto state = std::make_shared<StatusLine::State>();
    state->interactive = stdout_is_interactive();
    state->caps = stdout_capabilities();
    state->shared->text = std::move(text);
    // Must be set before the spawn: a spinner that found it false would end at its first check. It
    // is also true for an interactive line without an executor, whose destructor then still
    // erases.
    state->shared->active.store(state->interactive);
    if (state->interactive && runtime) {
        SpinnerTask task{asio::make_strand(*runtime),
                         std::make_shared<asio::cancellation_signal>()};
        // The coroutine gets its own reference to the signal, because its cancellation slot points
        // into it.
        asio::co_spawn(task.strand,
                       run_spinner(state->shared, state->caps, style,
                                   first_delay.value_or(std::chrono::milliseconds(0)), task.cancel),
                       asio::bind_cancellation_slot(task.cancel->slot(), asio::detached));
        state->spinner = std::move(task);
    }
    return StatusLine(std::move(state));
}

StatusLine start_status_line(std::string text, std::optional<asio::any_io_executor> runtime) {
    return start_status_line_with(std::move(text), SpinnerStyle::Braille, std::nullopt,
                                  std::move(runtime));
}

StatusLine start_delayed_status_line(std::string text,
                                     std::optional<asio::any_io_executor> runtime) {
    return start_status_line_with(std::move(text), SpinnerStyle::Quadrant,
                                  std::chrono::milliseconds(80), std::move(runtime));
}

void set_status_text(const StatusLine& line, std::string text) {
    SpinnerShared& shared = *line.state_->shared;
    std::lock_guard lock(shared.text_mutex);
    shared.text = std::move(text);
}

void stop_status_line(const StatusLine& line) {
    StatusLine::State& state = *line.state_;
    state.shared->active.store(false);
    std::optional<SpinnerTask> task;
    {
        // Swapping the handle out under the lock gives it to one caller only, so repeated or
        // concurrent stops emit a single cancellation.
        std::lock_guard lock(state.spinner_mutex);
        task.swap(state.spinner);
    }
    // Cancelling ends a pending wait early instead of letting it run out its period. The type is
    // terminal because a spawned coroutine reacts to no other by default.
    if (task) {
        // Cancellation signals are not thread-safe: emit on the spinner's own strand.
        asio::post(task->strand,
                   [cancel = task->cancel] { cancel->emit(asio::cancellation_type::terminal); });
    }
    if (state.interactive) {
        // With active already false, taking this lock waits out a frame being written, so the
        // erase comes after the last one.
        std::lock_guard lock(stdout_mutex());
        write_all(STDOUT_FILENO, kClearLine);
    }
}

void print_status_line(const StatusLine& line, std::string_view message) {
    line.state_->finished.store(true);
    // Stopping comes before the result is written; otherwise the erase or a late frame could land
    // on it.
    stop_status_line(line);
    const std::string text = status_result_line(message, line.state_->caps);
    std::lock_guard lock(stdout_mutex());
    write_all(STDOUT_FILENO, text);
}

void clear_status_line(const StatusLine& line) {
    line.state_->finished.store(true);
    stop_status_line(line);
}

StatusLineGuard::~StatusLineGuard() {
    // The line must outlive an unreleased guard, which keeps only a pointer. A line that was
    // merely stopped does not count as finished and is cleared here.
    if (line_ && !line_->finished())
        clear_status_line(*line_);
}

}  // namespace larkfetch
