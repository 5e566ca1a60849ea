#include "runtime/interrupt.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "platform/signals.hpp"

namespace larkfetch {

struct InterruptState::Shared {
    std::atomic<bool> running{true};
    WakeAll notify;
    std::atomic<std::size_t> notice_suppressors{0};
};

namespace {

void interrupt_wait_loop(const InterruptState& state, const InterruptNotice& notice,
                         ConsoleInterruptSource& source) {
    while (source.wait_next())
        if (handle_console_interrupt(state) && notice)
            notice();
}

}  // namespace

InterruptState InterruptState::make() {
    return InterruptState(std::make_shared<Shared>());
}

bool InterruptState::is_running() const {
    return shared_->running.load();
}

WakeAll::Registration InterruptState::register_waiter(WakeAll::Channel& channel) const {
    return shared_->notify.register_waiter(channel);
}

std::size_t InterruptState::waiters() const {
    return shared_->notify.registered();
}

std::size_t InterruptState::notice_suppressors() const {
    return shared_->notice_suppressors.load();
}

InterruptState install_interrupt_handler(InterruptNotice notice) {
    InterruptState state = InterruptState::make();
    const bool installed = start_console_interrupt_thread(
        [state, notice = std::move(notice)](ConsoleInterruptSource& source) {
            interrupt_wait_loop(state, notice, source);
        });
    if (!installed) {
        // Every system failure reads the same: the platform layer's own text is not useful
        // to the user, and the run goes on without interrupt handling.
        std::lock_guard lock(stderr_mutex());
        write_all(2, fmt::format("Warning: failed to install Ctrl+C handler: {}\n",
                                 fmt::format("Ctrl-C error: {}", "Unexpected system error")));
    }
    return state;
}

InterruptState interrupt_state(InterruptNotice notice) {
    // Never destroyed: the detached "ctrl-c" thread uses the state until the process ends.
    static const InterruptState* slot = new InterruptState(install_interrupt_handler(notice));
    return *slot;
}

bool handle_console_interrupt(const InterruptState& state) {
    InterruptState::Shared& s = *state.shared_;
    // The count is read before the flag changes: a display that raised it before the
    // interrupt always suppresses the notice.
    const std::size_t suppressors = s.notice_suppressors.load();
    const bool was_running = s.running.exchange(false);
    s.notify.notify_all();
    return suppressors == 0 && was_running;
}

NoticeSuppressor::NoticeSuppressor(const InterruptState& state) : state_(state.shared_) {
    state_->notice_suppressors.fetch_add(1);
}

NoticeSuppressor::NoticeSuppressor(NoticeSuppressor&& other) noexcept
    : state_(std::move(other.state_)) {}

NoticeSuppressor::~NoticeSuppressor() {
    if (state_)
        state_->notice_suppressors.fetch_sub(1);
}

}  // namespace larkfetch
