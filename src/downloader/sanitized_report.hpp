#pragma once
// The report of names that sanitising changed, shown once before a download run starts: every
// change in the diagnostic log, and on standard output one line per change (pipes and files)
// or a short panel (an interactive terminal).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/logger.hpp"
#include "term/caps.hpp"

namespace larkfetch {

using RenamedFiles = std::vector<std::pair<std::string, std::string>>;  // (metadata name, path)

// "! Sanitized: {name} {arrow} {path}" for every change, then an empty line and the closing
// line "{mark} Sanitized {n} file(s) for filesystem compatibility". Names stay exactly as the
// metadata spells them: this form goes to pipes and files, which scripts read.
std::string sanitized_names_lines(const RenamedFiles& renamed, const TerminalCaps& caps);

// The shape of the terminal panel for `width` columns: at most five pairs in two columns whose
// arrows line up, the left column never wider than half of the room after the arrow.
struct SanitizedPanel {
    std::string title;          // "Sanitized {n} file(s) for filesystem compatibility"
    std::string indent;         // after the gutter: three spaces from 48 columns on, else one
    std::size_t available = 0;  // columns after gutter and indent
    std::string arrow;          // " {arrow} "
    bool two_columns = false;
    std::size_t left_width = 0;       // names are cut in the middle and padded to this width
    std::size_t right_width = 0;      // paths are cut in the middle to this width
    RenamedFiles shown;               // the first five pairs
    std::optional<std::string> more;  // "+{} more, re-run with -v for all"
};
SanitizedPanel sanitized_panel(const RenamedFiles& renamed, std::size_t width,
                               std::string_view gutter, std::string_view arrow_glyph);

// Logs every change (target "sanitize"), then writes the report to standard output. Nothing
// at all when no name changed.
void report_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger);

}  // namespace larkfetch
