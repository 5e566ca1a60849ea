#pragma once
// Styled lines: the picture every multi-line renderer builds before it becomes text.

#include <string>
#include <vector>

#include "term/caps.hpp"
#include "term/style.hpp"

namespace larkfetch {

struct Span {
    std::string text;
    Style style;

    bool operator==(const Span&) const = default;
};

struct Line {
    std::vector<Span> spans;

    bool operator==(const Line&) const = default;
};

// Each span painted in its own style, lines joined by "\n" (none after the last line).
std::string lines_to_text(const std::vector<Line>& lines, const TerminalCaps& caps);

}  // namespace larkfetch
