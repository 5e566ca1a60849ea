/*
 * Turns the list of renamed files into a text report and writes it to standard output.
 * report_sanitized_names logs the list first, then picks the names to print: display-safe copies
 * for a terminal, the originals otherwise. sanitized_names_lines formats both cases.
 */
#include "ui/sanitized_report.hpp"

#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "term/display.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kPairLine = "{} {} {} {} {}\n";
constexpr std::string_view kClosingLine = "\n{} {} {} file{} for filesystem compatibility\n";

}  // namespace

std::string sanitized_names_lines(const RenamedFiles& renamed, const TerminalCaps& caps) {
    const GlyphSet& glyphs = glyph_set(caps);
    std::string out;
    for (const auto& [name, path] : renamed)
        out += fmt::format(kPairLine, paint_warning("!", caps), paint_warning("Sanitized:", caps),
                           paint_muted(name, caps), paint_muted(glyphs.arrow, caps),
                           paint_bold(path, caps));
    // The plural follows the count: one entry reads "1 file", two read "2 files".
    out += fmt::format(
        kClosingLine, paint_success(glyphs.mark_ok, caps), paint_bold("Sanitized", caps),
        paint_bold(fmt::format("{}", renamed.size()), caps), renamed.size() == 1 ? "" : "s");
    return out;
}

void report_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger) {
    if (renamed.empty())
        return;
    log_sanitized_names(renamed, logger);
    std::string text;
    if (stdout_is_interactive()) {
        // The framed panel (sanitized_panel) is drawn with the styled-line toolkit; until the
        // terminal draws it, a terminal gets the line form with the names made safe to show.
        const TerminalCaps caps = stdout_capabilities();
        RenamedFiles safe;
        for (const auto& [name, path] : renamed)
            safe.emplace_back(display_safe(name, caps.ascii_only),
                              display_safe(path, caps.ascii_only));
        text = sanitized_names_lines(safe, caps);
    } else {
        text = sanitized_names_lines(renamed, stdout_capabilities());
    }
    // The text is complete before the lock is taken, so the mutex is held only for the write, and
    // the report stays in one piece among writers that take the same mutex.
    std::lock_guard lock(stdout_mutex());
    write_all(STDOUT_FILENO, text);
}

}  // namespace larkfetch
