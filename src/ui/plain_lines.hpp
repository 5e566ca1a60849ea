#pragma once
// What the plain reporter prints when standard output is not a terminal it can animate: one
// result line per finished file, and the end-of-run summary.
//
// Names, messages and digests are written as the events spell them, which is what a script
// reading a pipe expects; with `to_terminal` they pass through display_safe first. Nothing
// here prints: every function returns its text without a final line end.

#include <string>

#include "downloader/progress.hpp"
#include "term/caps.hpp"
#include "ui/state/ui_state.hpp"

namespace larkfetch {

// "{mark} {name}  ({detail})" for one finished file.
std::string file_result_line(const ProgressEvent::FileFinished& event, const TerminalCaps& caps,
                             bool to_terminal = false);

// The head line with the run's counts, then, when anything needs the user's attention, the
// MD5 mismatches, the private files skipped and the transfer errors.
std::string plain_run_summary(const UiState& state, const TerminalCaps& caps,
                              bool to_terminal = false);

}  // namespace larkfetch
