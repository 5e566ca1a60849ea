#pragma once
// The lines of a check run on an output that is not animated: one line per file with issues as
// it is found, the notice of an interruption, and the closing summary with the failed files.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "term/caps.hpp"
#include "verify.hpp"

namespace larkfetch {

// Turns outside text (paths, error messages) into what the output may show.
using TextGate = std::function<std::string(std::string_view)>;

// "{mark} {path}: {issues}\n", the path bold and the issue texts unstyled.
std::string check_failed_line(std::string_view path, const std::vector<CheckIssue>& issues,
                              const TerminalCaps& caps, const TextGate& display);

// "\n{mark} Verification interrupted by user.\n".
std::string check_interrupted_notice(const TerminalCaps& caps);

// The summary line and, when files failed, "Failed files:" with one indented line per file.
std::string check_summary_text(const CheckSummary& summary, const TerminalCaps& caps,
                               const TextGate& display);

}  // namespace larkfetch
