#pragma once
// The line that tells the user their Ctrl+C was heard.

#include <string>
#include <string_view>

namespace larkfetch {

// "\n{mark} Received Ctrl+C, finishing current operation...\n" with the mark as given.
std::string interrupt_notice(std::string_view painted_mark);

// Writes the notice to standard output under its lock: the mark "✗" ("x" in ASCII mode) in the
// error colour of standard output, never bold, uncoloured when standard output takes no colour.
// The printer the run installs with its interrupt handler.
void print_interrupt_notice();

}  // namespace larkfetch
