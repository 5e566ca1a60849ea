/*
 * Pairs the hide and show sequences with a process-wide note that the cursor is owed. The note is
 * set before hiding and dropped only after the attempt to show, so an exit in between still finds
 * it.
 */
#include "ui/cursor_guard.hpp"

#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/cursor_restore.hpp"
#include "platform/output.hpp"

namespace larkfetch {

TerminalGuard TerminalGuard::hide_cursor() {
    install_cursor_panic_hook();
    // Counted before the write: a failure between the two must still find the cursor owed.
    note_cursor_hidden();
    bool written = false;
    {
        std::lock_guard lock(stdout_mutex());
        written = write_all(STDOUT_FILENO, kHideCursor);
    }
    if (!written) {
        note_cursor_shown();
        return TerminalGuard(false);
    }
    return TerminalGuard(true);
}

// The source gives up its claim, so only one guard shows the cursor.
TerminalGuard::TerminalGuard(TerminalGuard&& other) noexcept
    : cursor_hidden_(std::exchange(other.cursor_hidden_, false)) {}

void TerminalGuard::release() {
    if (!std::exchange(cursor_hidden_, false))
        return;
    {
        std::lock_guard lock(stdout_mutex());
        (void)write_all(STDOUT_FILENO, kShowCursor);
    }
    note_cursor_shown();
}

}  // namespace larkfetch
