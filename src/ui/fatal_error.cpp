#include "ui/fatal_error.hpp"

#include <vector>

#include <fmt/format.h>

#include "term/display.hpp"
#include "term/paint.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"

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

std::string format_fatal_error(std::string_view message, ErrorLineTarget target,
                               const TerminalCaps& caps) {
    if (target == ErrorLineTarget::Pipe)
        return fmt::format("Error: {}", message);
    if (target == ErrorLineTarget::Terminal)
        return fmt::format("Error: {}",
                           display_safe(message, caps.ascii_only, LineBreaks::Keep, Tabs::Keep));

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

}  // namespace larkfetch
