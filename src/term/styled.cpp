#include "term/styled.hpp"

#include "ui/theme/palette.hpp"

namespace larkfetch {

std::string lines_to_text(const std::vector<Line>& lines, std::uint8_t colour_level) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        for (const Span& span : lines[i].spans) {
            out += paint_styled(span.text, span.style, colour_level);
        }
    }
    return out;
}

}  // namespace larkfetch
