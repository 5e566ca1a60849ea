/*
 * Builds the Ctrl+C notice completely before taking the standard output lock, then hands it to
 * descriptor 1 in a single call, so the lock is held just for the write.
 */
#include "ui/interrupt_notice.hpp"

#include <mutex>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "term/caps.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {

std::string interrupt_notice(std::string_view painted_mark) {
    return fmt::format("\n{} Received Ctrl+C, finishing current operation...\n", painted_mark);
}

void print_interrupt_notice() {
    const TerminalCaps caps = stdout_capabilities();
    const std::string notice = interrupt_notice(paint_error(caps.ascii_only ? "x" : "✗", caps));
    std::lock_guard lock(stdout_mutex());
    write_all(1, notice);
}

}  // namespace larkfetch
