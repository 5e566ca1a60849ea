#pragma once
// Texts printed outside the styled-line renderers: the plain per-file result line and the
// final error text written to standard error before a failing exit.

#include <string>
#include <string_view>

#include "term/caps.hpp"
#include "downloader/progress.hpp"

namespace larkfetch {

// Not styled: "Error: {message}", the message unchanged. Styled (an interactive standard
// error): a red bar and mark in front of the first line, the bar and three spaces in front of
// every further line, control characters in the message made harmless. No final line end.
std::string format_fatal_error(std::string_view message, bool styled, const TerminalCaps& caps);

// One finished file for the plain reporter: "{mark} {name}  ({detail})", without a line end.
// The name and a failure message are written as the event spells them, which is what a
// script reading a pipe expects; with `to_terminal` they pass through display_safe first.
std::string file_result_line(const ProgressEvent::FileFinished& event, const TerminalCaps& caps,
                             bool to_terminal = false);

}  // namespace larkfetch
