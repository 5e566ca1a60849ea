#pragma once
// The sections under the end-of-run card that list what needs the user's attention: transfers
// that failed, MD5 digests that did not match, private files skipped.

#include <cstdint>
#include <vector>

#include "term/caps.hpp"
#include "term/styled.hpp"
#include "ui/state/ui_state.hpp"

namespace larkfetch {

// The sections in that order, one empty line between two of them, each line at most `width`
// columns; nothing at all when there is no issue or the width is 0.
std::vector<Line> render_issue_sections(const UiState& state, const TerminalCaps& caps,
                                        std::uint16_t width);

}  // namespace larkfetch
