#pragma once
// The names that sanitising changed: their diagnostic lines and the shape of the terminal
// panel that shows them. What reaches standard output is the display's (ui/sanitized_report).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/logger.hpp"

namespace larkfetch {

using RenamedFiles = std::vector<std::pair<std::string, std::string>>;  // (metadata name, path)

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

// One "sanitize" diagnostic line per change, in plan order.
void log_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger);

}  // namespace larkfetch
