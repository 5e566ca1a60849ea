#pragma once
// The parts every report of the program builds its styled lines from: card rows, section
// headers, bars split among outcomes, the eight-cell gauge, the filter line and the split of
// a path into folder and leaf. Pure functions of their arguments: they read no global state
// and print nothing. Outside text must pass the display gate before it reaches them, so that
// what they measure is what the terminal shows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "selection/filter_summary.hpp"
#include "term/caps.hpp"
#include "term/styled.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {

// The display width of spans side by side.
std::size_t spans_width(const std::vector<Span>& spans);

// A glyph written `count` times.
std::string repeat_glyph(std::string_view glyph, std::size_t count);

// `count` cells of `glyph` along a ramp: one span per cell in 24-bit colour, one span for all
// of them otherwise (none for a count of 0).
std::vector<Span> gradient_cells(std::string_view glyph, std::uint64_t count, GradientRamp ramp,
                                 const TerminalCaps& caps);

// The top edge of a card `card` columns wide: the corner and a rule in the frame colour, the
// title, a rule filling the room left, the verdict and the closing corner. The caller fits the
// title and the verdict to the card first.
Line card_top_edge(std::vector<Span> title, Span verdict, std::size_t card,
                   const TerminalCaps& caps);

// One row of a card, exactly `inner_width` + 4 columns wide: the border in the frame colour
// and a space, the spans fitted into the inner width (padded with spaces when narrower), a
// space and the border again.
Line boxed_row(std::vector<Span> spans, std::size_t inner_width, const TerminalCaps& caps);

// Appends the heading of a report section to `lines`: the bar in `bar_style`, the mark in the
// bar's colour and bold, and the label in bold, separated by single spaces; then, with a
// hint, the separator glyph and the hint in the muted colour. A hint that does not fit goes
// to a second line under the bar, indented by three spaces (one below 48 columns). The label
// and the hint are cut to the width; no hint, no second line.
void section_header_line(std::vector<Line>& lines, std::string_view bar, const Style& bar_style,
                         std::string_view mark, std::string label,
                         std::optional<std::string_view> hint, std::uint16_t width,
                         const TerminalCaps& caps);

// Splits a bar of `cells` cells among five categories in proportion to their counters, by
// largest remainder: a category with a non-zero counter always gets at least one cell, and
// the cells always add up to `cells`. With every counter 0 the last category takes the bar.
using CellCounts = std::array<std::uint64_t, 5>;
CellCounts apportion_cells(const CellCounts& counters, std::uint64_t cells);

// The colour ramp or role of a gauge.
enum class GaugeKind : std::uint8_t { Amber, Green, Warning, Error };

// The style of cell `index` of `count` of a gauge: a gradient along the amber or the green
// ramp, or the warning or error colour throughout.
Style gauge_cell_style(GaugeKind kind, const TerminalCaps& caps, std::size_t index,
                       std::size_t count);

// A gauge of exactly 8 columns with eighth-cell resolution for a fraction from 0 to 1 (above
// 1 counts as 1). Nothing to measure (`known` false), or a fraction that is 0, negative, not a
// number or too small for one eighth, shows the muted placeholder instead.
std::vector<Span> mini_gauge(bool known, double fraction, GaugeKind kind, const TerminalCaps& caps);

// "filter: all", or "filter: {patterns joined by ", "} ({matched} of {total})".
std::string filter_line(const FilterSummary& summary);

// A '/'-separated path as (folder, leaf), both views into `path`: leading '/' are ignored, and
// the folder loses its trailing '/'. A path without a '/', or whose last '/' ends it, is all
// leaf.
std::pair<std::string_view, std::string_view> split_dir_leaf(std::string_view path);

}  // namespace larkfetch
