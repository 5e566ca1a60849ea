#pragma once
// The report of names that sanitising changed, shown once before a download run starts: every
// change in the diagnostic log, and on standard output one line per change (pipes and files)
// or a short panel (an interactive terminal).

#include <string>

#include "downloader/sanitized_report.hpp"
#include "platform/logger.hpp"
#include "term/caps.hpp"

namespace larkfetch {

// "! Sanitized: {name} {arrow} {path}" for every change, then an empty line and the closing
// line "{mark} Sanitized {n} file(s) for filesystem compatibility". Names stay exactly as the
// metadata spells them: this form goes to pipes and files, which scripts read.
std::string sanitized_names_lines(const RenamedFiles& renamed, const TerminalCaps& caps);

// Logs every change (target "sanitize"), then writes the report to standard output. Nothing
// at all when no name changed.
void report_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger);

}  // namespace larkfetch
