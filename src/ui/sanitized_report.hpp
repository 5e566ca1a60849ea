#pragma once
// The report of names that sanitising changed, shown once before a download run starts: every
// change in the diagnostic log, and on standard output one line per change (pipes, files and
// terminals we may not animate) or a short panel above the dashboard (an interactive terminal).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/sanitized_report.hpp"
#include "platform/logger.hpp"
#include "term/caps.hpp"
#include "term/styled.hpp"

namespace larkfetch {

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

// The panel as styled lines, none wider than `width`: the header under the warning gutter, one
// row per shown pair and the count of the rest. The names must have passed the outside-text
// gate already, so that the columns are measured on what the terminal will show.
std::vector<Line> sanitized_panel_lines(const RenamedFiles& renamed, std::uint16_t width,
                                        const TerminalCaps& caps);

// "! Sanitized: {name} {arrow} {path}" for every change, then an empty line and the closing
// line "{mark} Sanitized {n} file(s) for filesystem compatibility". The names are written as
// given: the caller gates them when the lines go to a terminal.
std::string sanitized_names_lines(const RenamedFiles& renamed, const TerminalCaps& caps);

// Logs every change (target "sanitize"), then writes the report to standard output: the panel
// on an interactive terminal, the lines elsewhere. Names reach any terminal through the
// outside-text gate; a pipe or a file gets them exactly as the metadata spells them. Nothing at
// all when no name changed.
void report_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger);

}  // namespace larkfetch
