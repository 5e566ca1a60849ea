#include "runtime/interrupt.hpp"

#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "platform/signals.hpp"
#include "runtime/wake_all.hpp"
#include "term/caps.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {
namespace {

// The mark of the notice: "✗" ("x" in ASCII mode) in the error colour of standard output,
// never bold, uncoloured when standard output takes no colour.
std::string painted_notice_mark() {
    const TerminalCaps caps = stdout_capabilities();
    return paint_error(caps.ascii_only ? "x" : "✗", caps);
}

void interrupt_wait_loop(const InterruptState& state, ConsoleInterruptSource& source) {
    while (source.wait_next()) {
        if (!handle_console_interrupt(state))
            continue;
        const std::string notice = interrupt_notice(painted_notice_mark());
        std::lock_guard lock(stdout_mutex());
        write_all(1, notice);
    }
}

}  // namespace

InterruptState InterruptState::make() {
    return InterruptState{std::make_shared<std::atomic<bool>>(true), std::make_shared<WakeAll>(),
                          std::make_shared<std::atomic<std::size_t>>(0)};
}

AppError interrupted_error() {
    return from_io_error(IoError::made(IoError::Kind::Interrupted, "Download interrupted by user"));
}

InterruptState install_interrupt_handler() {
    InterruptState state = InterruptState::make();
    const bool installed = start_console_interrupt_thread(
        [state](ConsoleInterruptSource& source) { interrupt_wait_loop(state, source); });
    if (!installed) {
        // Every system failure reads the same: the platform layer's own text is not useful
        // to the user, and the run goes on without interrupt handling.
        std::lock_guard lock(stderr_mutex());
        write_all(2, fmt::format("Warning: failed to install Ctrl+C handler: {}\n",
                                 fmt::format("Ctrl-C error: {}", "Unexpected system error")));
    }
    return state;
}

InterruptState interrupt_state() {
    // Never destroyed: the detached "ctrl-c" thread uses the state until the process ends.
    static const InterruptState* slot = new InterruptState(install_interrupt_handler());
    return *slot;
}

bool handle_console_interrupt(const InterruptState& state) {
    // The count is read before the flag changes: a display that raised it before the
    // interrupt always suppresses the notice.
    const std::size_t suppressors = state.notice_suppressors->load();
    const bool was_running = state.running->exchange(false);
    state.notify->notify_all();
    return suppressors == 0 && was_running;
}

std::string interrupt_notice(std::string_view painted_mark) {
    return fmt::format("\n{} Received Ctrl+C, finishing current operation...\n", painted_mark);
}

NoticeSuppressor::NoticeSuppressor(const InterruptState& state)
    : counter_(state.notice_suppressors) {
    counter_->fetch_add(1);
}

NoticeSuppressor::NoticeSuppressor(NoticeSuppressor&& other) noexcept
    : counter_(std::move(other.counter_)) {}

NoticeSuppressor::~NoticeSuppressor() {
    if (counter_)
        counter_->fetch_sub(1);
}

}  // namespace larkfetch
