#pragma once
// The text of styled lines, for comparing renderers' output in tests: plain, or painted as the
// terminal receives it.

#include <string>
#include <vector>

#include "term/caps.hpp"
#include "term/styled.hpp"

namespace larkfetch::test {

inline std::vector<std::string> texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& l : lines) {
        std::string t;
        for (const Span& s : l.spans)
            t += s.text;
        out.push_back(t);
    }
    return out;
}

// Each line painted for `caps` on its own, as lines_to_text writes it, without line breaks.
inline std::vector<std::string> painted_lines(const std::vector<Line>& lines,
                                              const TerminalCaps& caps) {
    std::vector<std::string> out;
    for (const Line& line : lines)
        out.push_back(lines_to_text({line}, caps));
    return out;
}

}  // namespace larkfetch::test
