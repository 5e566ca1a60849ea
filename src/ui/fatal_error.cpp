#include "ui/fatal_error.hpp"

#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "term/display.hpp"
#include "term/paint.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"

namespace larkfetch {

namespace {

// Lines split at "\n" (a "\r" right before it belongs to the break); a final break does not
// start an empty last line, and an empty message is one empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (end < text.size() && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty())
        lines.emplace_back();
    return lines;
}

}  // namespace

std::string format_fatal_error(std::string_view message, bool styled, const TerminalCaps& caps) {
    if (!styled)
        return fmt::format("Error: {}", message);

    const GlyphSet& glyphs = glyph_set(caps);
    const std::string bar = paint_styled(glyphs.bar_heavy, error_style(caps), caps);
    const std::string mark = paint_styled(glyphs.mark_fail, error_style(caps).bold(), caps);

    // Tabs stay: the content preview of a metadata document keeps its indentation.
    auto safe = [&](std::string_view line) {
        return display_safe(line, caps.ascii_only, LineBreaks::Replace, Tabs::Keep);
    };
    const auto lines = split_lines(message);
    std::string out = fmt::format("{} {} {}", bar, mark, safe(lines[0]));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        out += fmt::format("\n{}   {}", bar, safe(lines[i]));
    }
    return out;
}

namespace {

// The mark and the detail of one outcome, both painted.
struct ResultParts {
    std::string mark;
    std::string detail;
};

ResultParts result_parts(const FinishOutcome& outcome, const TerminalCaps& caps, bool to_terminal) {
    const GlyphSet& glyphs = glyph_set(caps);
    auto bold_mark = [&](std::string_view glyph, ColourRole role) {
        return paint_styled(glyph, Style::foreground(role_colour(role, caps)).bold(), caps);
    };
    return std::visit(
        [&](const auto& o) -> ResultParts {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, FinishOutcome::Completed>) {
                const std::string detail =
                    fmt::format("({} in {}{})", format_size(o.bytes), format_duration(o.elapsed),
                                o.md5_verified ? ", MD5 ok" : "");
                return {bold_mark(glyphs.mark_ok, ColourRole::Success), paint_muted(detail, caps)};
            } else if constexpr (std::is_same_v<T, FinishOutcome::Skipped>) {
                const std::string detail = fmt::format(
                    "({})", o.no_md5 ? "skipped, already exists" : "skipped, already verified");
                return {paint_muted(glyphs.mark_skip, caps), paint_muted(detail, caps)};
            } else if constexpr (std::is_same_v<T, FinishOutcome::Md5Mismatch>) {
                return {bold_mark(glyphs.mark_warn, ColourRole::Warning),
                        paint_warning("(MD5 mismatch, kept .part)", caps)};
            } else {
                const std::string message =
                    to_terminal ? display_safe(o.message, caps.ascii_only) : o.message;
                return {bold_mark(glyphs.mark_fail, ColourRole::Error),
                        paint_error(fmt::format("({})", message), caps)};
            }
        },
        outcome.value);
}

}  // namespace

std::string file_result_line(const ProgressEvent::FileFinished& event, const TerminalCaps& caps,
                             bool to_terminal) {
    const ResultParts parts = result_parts(event.outcome, caps, to_terminal);
    const std::string name = to_terminal ? display_safe(event.name, caps.ascii_only) : event.name;
    return fmt::format("{} {}  {}", parts.mark, name, parts.detail);
}

}  // namespace larkfetch
