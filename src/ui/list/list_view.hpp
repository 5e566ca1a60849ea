#pragma once
// The list view of an interactive terminal: the header card, an overview of the largest
// folders for large items, and the files grouped by folder with sizes, gauges and kind glyphs.
// Also the name orders of the program, which the check report shares.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "archive_metadata.hpp"
#include "selection/filter_summary.hpp"
#include "term/caps.hpp"
#include "term/styled.hpp"

namespace larkfetch {

// Names in the order people expect: runs of digits by value (track2 before track10, then x7
// before x007), ASCII letters without regard to case until the last tie-break, where the
// shorter text and then the upper-case form comes first. Other bytes by value.
std::strong_ordering natural_compare(std::string_view a, std::string_view b);
// The top level (empty folder) first, then folders in natural order.
bool folder_order(std::string_view a, std::string_view b);
bool leaf_order(std::string_view a, std::string_view b);

// Items with more files than this show at most kListRowCap rows.
inline constexpr std::size_t kListAllRowsLimit = 40;
inline constexpr std::size_t kListRowCap = 20;

// Names reach the lines through the display gate; rows are never cut to the width.
std::vector<Line> render_file_listing(std::string_view identifier,
                                      const std::vector<XmlFile>& files,
                                      const std::optional<FilterSummary>& filter,
                                      const TerminalCaps& caps, std::uint16_t width);

}  // namespace larkfetch
