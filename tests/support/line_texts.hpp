#pragma once
// The plain text of styled lines, for comparing renderers' output in tests.

#include <string>
#include <vector>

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

}  // namespace larkfetch::test
