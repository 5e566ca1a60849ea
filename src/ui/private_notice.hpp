#pragma once
// The notice of private files left out of a download run without cookies.

#include <cstddef>
#include <string>

#include "term/caps.hpp"

namespace larkfetch {

// "! Skipping {n} private file(s) (supply -b/--cookies to download private files)\n", the
// glyph and the word in the warning colour and the count bold at the caps' colour level.
std::string private_skip_notice(std::size_t count, const TerminalCaps& caps);

// Writes that notice to standard output when standard output is not interactive (an
// interactive run shows the skipped files in its dashboard instead). Standard output is then
// not a terminal, so no status line is drawn that the notice could land on.
void print_private_skip_notice(std::size_t count);

}  // namespace larkfetch
