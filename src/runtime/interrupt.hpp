#pragma once
// The run's interrupt state: how a Ctrl+C reaches every part of the program.
//
// A Ctrl+C must not kill the process in the middle of a transfer. The "ctrl-c" thread clears
// the running flag (it never becomes true again), wakes every waiter, and on the first
// interrupt has the one-line notice printed, unless a display that tells of the interruption
// itself holds a NoticeSuppressor. What the notice looks like is the business of the layer
// that installs the handler; the runtime only decides when it is due.

#include <cstddef>
#include <functional>
#include <memory>

#include "runtime/interrupted.hpp"
#include "runtime/wake_all.hpp"

namespace larkfetch {

// A handle on one interrupt state; copies share it. The flag only goes from running to
// interrupted, and only handle_console_interrupt moves it.
class InterruptState {
  public:
    // A fresh state (running, no waiters, no suppressors) that no handler is attached to.
    static InterruptState make();

    bool is_running() const;

    // A wait on the interrupt notification that rings the caller's `channel` (see WakeAll and,
    // for which wait to use, runtime/wait.hpp). The protocol of WakeAll applies: register
    // first, then look at is_running(), then await.
    WakeAll::Registration register_waiter(WakeAll::Channel& channel) const;

    // Waits registered right now, and live NoticeSuppressor guards (for tests and diagnostics).
    std::size_t waiters() const;
    std::size_t notice_suppressors() const;

    // True for two handles on the same state.
    bool operator==(const InterruptState&) const = default;

  private:
    struct Shared;
    explicit InterruptState(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    friend bool handle_console_interrupt(const InterruptState& state);
    friend class NoticeSuppressor;

    std::shared_ptr<Shared> shared_;
};

// Prints the interrupt notice; run on the "ctrl-c" thread when the notice is due.
using InterruptNotice = std::function<void()>;

// The process-wide state. The first call installs the Ctrl+C handler with `notice` as the
// printer of its notice (or prints the warning when installation fails); later calls return
// the same state and ignore their argument. Never fails.
InterruptState interrupt_state(InterruptNotice notice);

// Creates a fresh state and installs the handler on it; prints the warning on standard error
// when installation fails and returns the state regardless. An empty `notice` prints nothing.
InterruptState install_interrupt_handler(InterruptNotice notice);

// What the "ctrl-c" thread does for one console interrupt: reads the suppressor count, clears
// the running flag, wakes every waiter. True when the notice is due (first interrupt, no
// suppressor).
bool handle_console_interrupt(const InterruptState& state);

// Raises the suppressor count while it lives.
class NoticeSuppressor {
  public:
    explicit NoticeSuppressor(const InterruptState& state);
    ~NoticeSuppressor();
    NoticeSuppressor(NoticeSuppressor&& other) noexcept;
    NoticeSuppressor(const NoticeSuppressor&) = delete;
    NoticeSuppressor& operator=(const NoticeSuppressor&) = delete;
    NoticeSuppressor& operator=(NoticeSuppressor&&) = delete;

  private:
    std::shared_ptr<InterruptState::Shared> state_;
};

}  // namespace larkfetch
