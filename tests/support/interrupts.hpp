#pragma once
// Interrupt states for tests: one still running or already interrupted, and a Ctrl-C delivered
// from a thread that belongs to no runtime, as the console's handler thread does.

#include <thread>

#include "runtime/interrupt.hpp"

namespace larkfetch::testing {

inline InterruptState interrupt_state(bool running = true) {
    InterruptState state = InterruptState::make();
    if (!running)
        handle_console_interrupt(state);
    return state;
}

inline void interrupt_from_thread(const InterruptState& state) {
    std::thread([state] { handle_console_interrupt(state); }).join();
}

}  // namespace larkfetch::testing
