/*
 * Turns the list of renamed files into one block of text and writes it to standard output in a
 * single call. The kind of output decides the form: plain lines for a pipe or file, the same lines
 * with gated names for a non-interactive terminal, and a measured panel for an interactive one.
 * The panel is built in two steps, first a layout of widths and shown pairs, then styled lines
 * that follow it. Gating has to come before the layout, because the column widths are measured on
 * the text that will be drawn.
 */
#include "ui/sanitized_report.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "term/display.hpp"
#include "term/fit.hpp"
#include "ui/render/line_parts.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"

namespace larkfetch {

namespace {

constexpr std::size_t kShownPairs = 5;
constexpr std::size_t kWideIndentFrom = 48;
constexpr std::string_view kTitle = "Sanitized {} {} for filesystem compatibility";
constexpr std::string_view kMore = "+{} more, re-run with -v for all";
constexpr std::string_view kPairLine = "{} {} {} {} {}\n";
constexpr std::string_view kClosingLine = "\n{} {} {} file{} for filesystem compatibility\n";

// Builds a new list and leaves the input as it was, so the log and piped output can still use the
// original spelling.
RenamedFiles gated(const RenamedFiles& renamed, const TerminalCaps& caps) {
    RenamedFiles safe;
    safe.reserve(renamed.size());
    for (const auto& [name, path] : renamed)
        safe.emplace_back(display_safe(name, caps.ascii_only), display_safe(path, caps.ascii_only));
    return safe;
}

}  // namespace

// Each subtraction is guarded because the sizes are unsigned: a narrow terminal gives 0 columns
// instead of a huge wrapped value. For example, at width 80 with a one-column gutter, a
// three-column arrow and a widest name of 50, available is 76, the left column min(50, 73 / 2) =
// 36 and the right column 37.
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
    // Only the shown pairs are measured, so a long name hidden behind the "more" row does not
    // widen the column.
    for (const auto& pair : panel.shown)
        widest = std::max(widest, display_width(pair.first));
    const std::size_t after_arrow =
        panel.available > arrow_width ? panel.available - arrow_width : 0;
    panel.left_width = std::min(widest, after_arrow / 2);
    const std::size_t used = arrow_width + panel.left_width;
    panel.right_width = panel.available > used ? panel.available - used : 0;
    // False when the left column comes out at 0, either because fewer than two columns remain
    // after the arrow or because every shown name is empty.
    panel.two_columns = panel.available > used && panel.left_width > 0;
    if (n > kShownPairs)
        panel.more = fmt::format(kMore, n - kShownPairs);
    return panel;
}

std::vector<Line> sanitized_panel_lines(const RenamedFiles& renamed, std::uint16_t width,
                                        const TerminalCaps& caps) {
    const GlyphSet& glyphs = glyph_set(caps);
    const SanitizedPanel panel = sanitized_panel(renamed, width, glyphs.bar_heavy, glyphs.arrow);
    const Style gutter = warning_style(caps);
    const Style muted = role_style(ColourRole::Muted, caps);

    std::vector<Line> lines;
    section_header_line(lines, glyphs.bar_heavy, gutter, "!", panel.title, std::nullopt, width,
                        caps);
    auto row = [&](std::vector<Span> text) {
        Line line{{Span{std::string(glyphs.bar_heavy), gutter}, Span{panel.indent, {}}}};
        for (Span& span : text)
            line.spans.push_back(std::move(span));
        lines.push_back(std::move(line));
    };
    for (const auto& [name, path] : panel.shown) {
        if (panel.two_columns) {
            // Cutting and then padding gives every name the same width, which is what lines the
            // arrows up.
            row({Span{pad_to_width(truncate_middle(name, panel.left_width, glyphs.ellipsis),
                                   panel.left_width),
                      muted},
                 Span{panel.arrow, muted},
                 Span{truncate_middle(path, panel.right_width, glyphs.ellipsis),
                      bold_style(caps)}});
        } else {
            row({Span{truncate_to_width(name + panel.arrow + path, panel.available), {}}});
        }
    }
    if (panel.more)
        row({Span{truncate_to_width(*panel.more, panel.available), muted}});
    // The gutter and indent are added even when no columns are available, so at width 1 a row
    // would be too wide without this last cut.
    for (Line& line : lines)
        line = truncate_line(std::move(line), width);
    return lines;
}

std::string sanitized_names_lines(const RenamedFiles& renamed, const TerminalCaps& caps) {
    const GlyphSet& glyphs = glyph_set(caps);
    std::string out;
    // Unlike the panel, this form has no limit on the number of pairs.
    for (const auto& [name, path] : renamed)
        out += fmt::format(kPairLine, paint_warning("!", caps), paint_warning("Sanitized:", caps),
                           paint_muted(name, caps), paint_muted(glyphs.arrow, caps),
                           paint_bold(path, caps));
    out += fmt::format(
        kClosingLine, paint_success(glyphs.mark_ok, caps), paint_bold("Sanitized", caps),
        paint_bold(fmt::format("{}", renamed.size()), caps), renamed.size() == 1 ? "" : "s");
    return out;
}

void report_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger) {
    if (renamed.empty())
        return;
    log_sanitized_names(renamed, logger);
    const TerminalCaps caps = stdout_capabilities();
    std::string text;
    if (!stdout_is_terminal()) {
        text = sanitized_names_lines(renamed, caps);
    } else if (!stdout_is_interactive()) {
        text = sanitized_names_lines(gated(renamed, caps), caps);
    } else {
        text = lines_to_text(sanitized_panel_lines(gated(renamed, caps), terminal_width(), caps),
                             caps) +
               "\n";
    }
    // The text is complete before the lock is taken, so the mutex is held only for the write, and
    // other writers that take it cannot land inside the report.
    std::lock_guard lock(stdout_mutex());
    write_all(STDOUT_FILENO, text);
}

}  // namespace larkfetch
