/*
 * Joins styled lines into one string; paint_styled closes a span's style before the line break, so
 * no colour runs into the next line.
 */
#include "term/styled.hpp"

#include "term/paint.hpp"

namespace larkfetch {

std::string lines_to_text(const std::vector<Line>& lines, const TerminalCaps& caps) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        for (const Span& span : lines[i].spans) {
            out += paint_styled(span.text, span.style, caps);
        }
    }
    return out;
}

}  // namespace larkfetch
