#pragma once
// Console interrupts (SIGINT) delivered to one dedicated thread instead of ending the process.
//
// The signal handler only writes one byte to a non-blocking self-pipe, which is all a signal
// handler may safely do; a detached thread named "ctrl-c" reads the pipe and runs the
// program's code for each interrupt, one after the other. Interrupts that arrive while that
// code runs wait in the pipe.

#include <functional>

namespace larkfetch {

class ConsoleInterruptSource {
  public:
    explicit ConsoleInterruptSource(int read_fd) : read_fd_(read_fd) {}

    // Blocks until the next interrupt. False when waiting failed: the failure has been
    // reported on standard error and no further interrupt will be seen.
    bool wait_next();

  private:
    int read_fd_;
};

// Installs the SIGINT handler and starts the detached "ctrl-c" thread running `body`.
// False on any system failure; nothing stays installed then, so Ctrl+C keeps its default
// effect of ending the process. Meant to be called once per process.
bool start_console_interrupt_thread(std::function<void(ConsoleInterruptSource&)> body);

}  // namespace larkfetch
