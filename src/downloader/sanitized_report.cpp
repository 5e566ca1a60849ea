/*
 * Works out the layout of a panel of renamed files from the terminal's width, and separately logs
 * each rename. sanitized_panel only fills in a description, so cutting, padding and printing are
 * left to whoever draws it. Widths are counted in display columns, and each subtraction is guarded
 * because an unsigned result would wrap on a narrow terminal.
 */
#include "downloader/sanitized_report.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "term/display.hpp"
#include "utils/format.hpp"

namespace larkfetch {

namespace {

constexpr std::size_t kShownPairs = 5;
constexpr std::size_t kWideIndentFrom = 48;
constexpr std::string_view kLogLine = "'{}' -> '{}'";
constexpr std::string_view kTitle = "Sanitized {} {} for filesystem compatibility";
constexpr std::string_view kMore = "+{} more, re-run with -v for all";

}  // namespace

SanitizedPanel sanitized_panel(const RenamedFiles& renamed, std::size_t width,
                               std::string_view gutter, std::string_view arrow_glyph) {
    SanitizedPanel panel;
    const std::size_t n = renamed.size();
    panel.title = fmt::format(kTitle, n, n == 1 ? "file" : "files");
    panel.indent = width >= kWideIndentFrom ? "   " : " ";
    const std::size_t taken = display_width(gutter) + panel.indent.size();
    panel.available = width > taken ? width - taken : 0;
    panel.arrow = fmt::format(" {} ", arrow_glyph);
    const std::size_t arrow_width = display_width(panel.arrow);

    panel.shown.assign(renamed.begin(), renamed.begin() + std::min(n, kShownPairs));
    std::size_t widest = 0;
    for (const auto& pair : panel.shown)
        widest = std::max(widest, display_width(pair.first));
    const std::size_t after_arrow =
        panel.available > arrow_width ? panel.available - arrow_width : 0;
    // Half the room caps the left column and the right one takes the rest. With 76 columns
    // available, a 3-column arrow and a widest name of 50, after_arrow is 73, left_width 36 and
    // right_width 37.
    panel.left_width = std::min(widest, after_arrow / 2);
    const std::size_t used = arrow_width + panel.left_width;
    panel.right_width = panel.available > used ? panel.available - used : 0;
    panel.two_columns = panel.available > used && panel.left_width > 0;
    // Stays empty for five pairs or fewer; seven give "+2 more".
    if (n > kShownPairs)
        panel.more = fmt::format(kMore, n - kShownPairs);
    return panel;
}

void log_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger) {
    for (const auto& [name, path] : renamed)
        log_verbose(logger, "sanitize", kLogLine, name, path);
}

}  // namespace larkfetch
