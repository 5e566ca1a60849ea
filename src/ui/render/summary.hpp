#pragma once
// The card an interactive download run ends with: outcome, outcome bar, counters with the
// average speed and a sparkline of the run, data, time, peak speed, directory and filter.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "term/caps.hpp"
#include "term/styled.hpp"
#include "ui/state/ui_state.hpp"

namespace larkfetch {

// The card's lines, `width` columns wide (at least 16); none for width 0.
std::vector<Line> render_summary(const UiState& state, const TerminalCaps& caps,
                                 std::uint16_t width);

// "data {}", "time {}" and, with `show_peak`, "peak {}", labels muted, joined by `separator`;
// with their display width.
std::pair<std::vector<Span>, std::size_t> stats_spans(const TerminalCaps& caps,
                                                      std::string_view data, std::string_view time,
                                                      std::string_view peak,
                                                      std::string_view separator, bool show_peak);

}  // namespace larkfetch
