/*
 * Runs the live display of a download as one coroutine that owns the state, the viewport and the
 * hidden cursor. Each pass applies queued events to the state and redraws if they changed it, then
 * runs a tick once its deadline has passed. When the run finishes or the channel closes, the loop
 * ends, and the viewport must be closed before the summary is printed over its place. Without a
 * usable terminal size or a viewport, the plain reporter takes over before anything here has
 * touched the cursor.
 */
#include "ui/dashboard_task.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "downloader/scheduler.hpp"
#include "platform/cursor_restore.hpp"
#include "platform/output.hpp"
#include "runtime/skip_interval.hpp"
#include "term/viewport.hpp"
#include "ui/cursor_guard.hpp"
#include "ui/dashboard_tick.hpp"
#include "ui/plain_reporter.hpp"
#include "ui/render/dashboard.hpp"
#include "ui/render/issues.hpp"
#include "ui/render/summary.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"

namespace larkfetch {

namespace {

using clock = std::chrono::steady_clock;
using namespace boost::asio::experimental::awaitable_operators;

// Relaxed order is enough: this is a bare count and no other data is published through it.
std::atomic<std::uint64_t> g_frames{0};

constexpr std::string_view kResumeHint = "Run the command again to resume remaining files.";
constexpr std::string_view kClearToEnd = "\x1b[J";

// The viewport also writes through this function, so frames and the summary take the same lock as
// other holders of the stdout mutex.
bool write_stdout(std::string_view bytes) {
    std::lock_guard lock(stdout_mutex());
    return write_all(STDOUT_FILENO, bytes);
}

// A size with zero columns or rows counts as unreadable, so callers never get a zero width from
// here.
std::optional<ConsoleSize> usable_size() {
    const std::optional<ConsoleSize> size = console_size();
    if (!size || size->columns == 0 || size->rows == 0)
        return std::nullopt;
    return size;
}

class Dashboard {
  public:
    Dashboard(UiStartConfig config, TerminalCaps caps, InlineViewport viewport,
              std::shared_ptr<SchedulerState> scheduler, std::uint16_t start_columns)
        : caps_(caps),
          viewport_(std::move(viewport)),
          scheduler_(std::move(scheduler)),
          state_(new_ui_state(config, clock::now())),
          fallback_width_(start_columns) {}

    // Applies one event; true when it was RunFinished.
    bool take(ProgressEvent event, clock::time_point now) {
        return apply_event_owned(std::move(event), state_, now);
    }
    // Applies everything already queued; true when RunFinished was among it.
    bool drain(ProgressReceiver& receiver, clock::time_point now) {
        bool finished = false;
        // The call to take stands left of the || on purpose: with the operands swapped, events
        // after RunFinished would be dropped unapplied.
        while (std::optional<ProgressEvent> event = receiver.try_recv())
            finished = take(std::move(*event), now) || finished;
        return finished;
    }

    void redraw() {
        // After a frame the cursor rests on its top row; should the process end by a signal
        // now, the cursor hook moves it below the frame so the shell's next line leaves the
        // frame whole.
        if (viewport_.draw([this](CellBuffer& frame, Rect area) {
                render_dashboard(frame, area, state_, caps_);
            }))
            note_rows_below_frame_top(viewport_.area().height);
        g_frames.fetch_add(1, std::memory_order_relaxed);
        // Cleared even when the draw failed, so a failed frame is not retried until an event or a
        // tick asks for another.
        state_.dirty = false;
    }
    void redraw_if_dirty() {
        if (state_.dirty)
            redraw();
    }

    void tick(clock::time_point now) {
        // Stays empty without a scheduler; the tick then works from the state and the time alone.
        std::optional<SchedulerSnapshot> snapshot;
        if (scheduler_)
            snapshot = scheduler_snapshot(*scheduler_, now);
        // A resize is picked up even while nothing moves, so no rewrapped debris stays.
        if (dashboard_tick(state_, now, snapshot) || viewport_.size_changed())
            redraw();
    }

    // Takes what is still queued, blanks and clears the viewport, and gives the cursor back.
    void close(ProgressReceiver& receiver, TerminalGuard& guard) {
        const clock::time_point now = clock::now();
        (void)drain(receiver, now);
        if (!state_.finished_at)
            apply_event(state_, ProgressEvent::RunFinished{}, now);
        // The width of this last blank frame replaces the starting width, for use if the size
        // can't be read when the summary is printed.
        if (viewport_.draw([](CellBuffer&, Rect) {}) && viewport_.area().width > 0)
            fallback_width_ = viewport_.area().width;
        // With the frame gone, the cursor hook must no longer skip rows below it.
        if (viewport_.clear())
            note_rows_below_frame_top(0);
        guard.release();
    }

    // The summary card, the resume hint and the issue sections, from the dashboard's top row.
    void print_summary() {
        const std::optional<ConsoleSize> size = usable_size();
        const std::uint16_t width = size ? size->columns : fallback_width_;
        std::vector<Line> lines = render_summary(state_, caps_, width);
        if (state_.interrupted)
            lines.push_back(Line{{Span{truncate_to_width(kResumeHint, width),
                                       role_style(ColourRole::Muted, caps_)}}});
        std::vector<Line> issues = render_issue_sections(state_, caps_, width);
        if (!issues.empty()) {
            lines.push_back(Line{});
            for (Line& l : issues)
                lines.push_back(std::move(l));
        }
        // Cursor move, erase and summary go out in one write, so no other holder of the stdout
        // lock can print between them.
        std::string out = viewport_.move_to_top();
        out += kClearToEnd;
        out += lines_to_text(lines, caps_);
        out += '\n';
        (void)write_stdout(out);
    }

  private:
    TerminalCaps caps_;
    InlineViewport viewport_;
    std::shared_ptr<SchedulerState> scheduler_;
    UiState state_;
    std::uint16_t fallback_width_;
};

}  // namespace

std::uint64_t dashboard_frames_drawn() {
    return g_frames.load(std::memory_order_relaxed);
}

// The parameters are taken by value because the coroutine outlives the call expression; references
// could dangle after the first suspension.
boost::asio::awaitable<void> run_dashboard(UiStartConfig config, ProgressReceiver receiver,
                                           TerminalCaps caps,
                                           std::shared_ptr<SchedulerState> scheduler,
                                           std::optional<InterruptState> interrupt) {
    const std::optional<ConsoleSize> size = usable_size();
    std::optional<InlineViewport> viewport;
    if (size) {
        viewport = InlineViewport::create(dashboard_height(config.file_count, *size), caps,
                                          write_stdout, usable_size);
    }
    // Neither config nor receiver has been moved from yet, so the plain reporter gets both whole.
    if (!viewport) {
        co_await run_plain_reporter(std::move(config), std::move(receiver), caps, true);
        co_return;
    }
    std::optional<NoticeSuppressor> suppressor;
    if (interrupt)
        suppressor.emplace(*interrupt);
    // Declared before the dashboard and so destroyed after it; if an exception leaves the loop,
    // the destructor still shows the cursor.
    TerminalGuard guard = TerminalGuard::hide_cursor();
    Dashboard dashboard(std::move(config), caps, std::move(*viewport), std::move(scheduler),
                        size->columns);
    dashboard.redraw();

    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    clock::time_point next_tick = clock::now() + kDashboardTick;
    bool done = false;
    while (!done) {
        // Events first, the tick second: a queued event is never kept waiting for a frame.
        std::optional<ProgressEvent> event = receiver.try_recv();
        bool tick_due = false;
        if (!event) {
            if (clock::now() >= next_tick) {
                tick_due = true;
            } else {
                timer.expires_at(next_tick);
                // Whichever finishes first cancels the other, and index 0 means the receiver won.
                // as_tuple turns the timer's error code into a value, so a cancelled wait does not
                // throw.
                auto first =
                    co_await (receiver.recv() ||
                              timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
                if (first.index() == 0) {
                    event = std::get<0>(std::move(first));
                    if (!event) {  // every sender gone: the run is over as far as we can tell
                        done = true;
                        break;
                    }
                } else {
                    tick_due = true;
                }
            }
        }
        if (event) {
            const clock::time_point now = clock::now();
            done = dashboard.take(std::move(*event), now);
            // Draining the backlog here makes a burst of, say, 50 queued events cost one redraw
            // instead of 50. It runs even if done is already set.
            done = dashboard.drain(receiver, now) || done;
            if (done)
                break;
            dashboard.redraw_if_dirty();
            // A steady stream of events delays the tick but never starves the animation.
            tick_due = clock::now() >= next_tick;
        }
        if (tick_due) {
            const clock::time_point now = clock::now();
            // Computed from the old deadline as well as the current time. With a deadline at 33
            // ms, an event handled at 10 ms leaves the tick for later, while one handled at 40 ms
            // is followed by the tick in the same pass.
            next_tick = SkipInterval::next_after(next_tick, kDashboardTick, now);
            dashboard.tick(now);
        }
    }
    // Closing first completes the state the summary reads and clears the frame whose top row it
    // starts from.
    dashboard.close(receiver, guard);
    dashboard.print_summary();
}

}  // namespace larkfetch
