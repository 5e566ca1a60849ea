/*
 * Formats check results as finished text, line breaks included. failed_entry holds the shared
 * layout of a failed file, so the single line and the entry in the summary read alike; its callers
 * add the indent and the line break.
 */
#include "ui/check/check_lines.hpp"

#include <fmt/format.h>

#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {

namespace {

std::string failed_entry(std::string_view path, const std::vector<CheckIssue>& issues,
                         const TerminalCaps& caps, const TextGate& display) {
    // The gate runs on the path before the bold codes are added, so it sees the outside text and
    // not our own escape sequences.
    return fmt::format("{} {}: {}", paint_error(glyph_set(caps).mark_fail, caps),
                       paint_bold(display(path), caps), display(format_issues(issues)));
}

}  // namespace

std::string check_failed_line(std::string_view path, const std::vector<CheckIssue>& issues,
                              const TerminalCaps& caps, const TextGate& display) {
    return failed_entry(path, issues, caps, display) + "\n";
}

std::string check_interrupted_notice(const TerminalCaps& caps) {
    return fmt::format("\n{} Verification interrupted by user.\n",
                       paint_error(glyph_set(caps).mark_fail, caps));
}

std::string check_summary_text(const CheckSummary& summary, const TerminalCaps& caps,
                               const TextGate& display) {
    const GlyphSet& glyphs = glyph_set(caps);
    const std::size_t failed = summary.failed.size();
    // An interrupted run gets the failure mark even when no file failed.
    const std::string head = !summary.interrupted && failed == 0
                                 ? paint_success(glyphs.mark_ok, caps)
                                 : paint_error(glyphs.mark_fail, caps);
    // A count of zero is merely bold; the error colour is kept for one or more.
    const std::string failed_count = failed == 0 ? paint_bold(std::to_string(failed), caps)
                                                 : paint_error(std::to_string(failed), caps);
    const std::string suffix =
        summary.interrupted ? fmt::format(", {}", paint_warning("interrupted", caps)) : "";
    std::string out = fmt::format(
        "\n{} {} {} ok,{} {} failed{}\n", head, paint_bold("Verification summary:", caps),
        paint_success(std::to_string(summary.ok), caps), "", failed_count, suffix);
    // With no failed files the heading is left out too, and the text ends after the summary line.
    if (failed > 0) {
        out += fmt::format("{}\n", paint_error("Failed files:", caps));
        for (const FailedCheck& f : summary.failed)
            out += fmt::format("  {}\n", failed_entry(f.path, f.issues, caps, display));
    }
    return out;
}

}  // namespace larkfetch
