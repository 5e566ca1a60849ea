#pragma once
// The run's interrupt state: how a Ctrl+C reaches every part of the program.
//
// A Ctrl+C must not kill the process in the middle of a transfer. The "ctrl-c" thread clears
// `running` (it never becomes true again), wakes every waiter of `notify`, and on the first
// interrupt prints a one-line notice, unless a display that tells of the interruption itself
// holds a NoticeSuppressor.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "errors.hpp"

namespace larkfetch {

class WakeAll;

struct InterruptState {
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<WakeAll> notify;
    std::shared_ptr<std::atomic<std::size_t>> notice_suppressors;

    // A fresh state (running, no waiters, no suppressors) that no handler is attached to.
    static InterruptState make();

    bool is_running() const { return running->load(); }
};

// The error every interruptible wait and step returns once the run has been interrupted: a
// FileSystem error "Download interrupted by user", not the Interrupted variant. Callers that
// end the run turn it into Interrupted themselves.
AppError interrupted_error();

// The process-wide state. The first call installs the Ctrl+C handler (or prints the warning
// when that fails); later calls return clones of the same handles. Never fails.
InterruptState interrupt_state();

// Creates the handles and installs the handler on a fresh state; prints the warning on
// standard error when installation fails and returns the state regardless.
InterruptState install_interrupt_handler();

// What the "ctrl-c" thread does for one console interrupt: reads the suppressor count, clears
// `running`, wakes every waiter. True when the notice is due (first interrupt, no suppressor).
bool handle_console_interrupt(const InterruptState& state);

// "\n{mark} Received Ctrl+C, finishing current operation...\n" with the mark as given
// (already painted for standard output).
std::string interrupt_notice(std::string_view painted_mark);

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
    std::shared_ptr<std::atomic<std::size_t>> counter_;
};

}  // namespace larkfetch
