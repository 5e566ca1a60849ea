#pragma once
// The last resort that gives the user their cursor back.
//
// A display that hides the cursor of standard output shows it again when it ends, on every
// way out its own scope can see. A process can also end where no scope unwinds: an uncaught
// exception (std::terminate), a call to exit, or a fatal signal. The hook installed here
// covers those: while any display keeps the cursor hidden, it writes the show-cursor command
// to standard output first, moves the cursor to the line below the display's last frame (so
// that the shell's next line does not land on top of it), and then the process ends the way it
// would have anyway.

#include <cstdint>
#include <string_view>

namespace larkfetch {

inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

// Installs the hook; only the first call in the process acts, later ones (from any thread)
// return at once. It chains to the terminate handler installed before it, and takes over
// SIGTERM, SIGHUP, SIGQUIT, SIGABRT and SIGSEGV only where they still have their default
// action: after showing the cursor it restores that action and raises the signal again. A
// signal that was ignored when the hook was installed (SIGHUP under nohup) stays ignored.
void install_cursor_panic_hook();

// The count of displays that keep the cursor hidden: raise it before hiding the cursor,
// lower it after showing it again. Any thread may change it; the hook reads it from any
// thread and from signal handlers.
void note_cursor_hidden();
void note_cursor_shown();
long cursor_hidden_count();

// How many rows below the cursor's resting row the line under the display's last frame is: a
// display that leaves the cursor on the top row of its frame sets it after every frame, and
// sets 0 once its rows are cleared. Any thread may set it; the hook reads it.
void note_rows_below_frame_top(std::uint16_t rows);

}  // namespace larkfetch
