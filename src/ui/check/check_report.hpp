#pragma once
// The report of an interactive check: a card with the verdict, a bar of ok, warned, failed and
// unchecked files, the counts and hashing figures, the filter and the directory; a reminder
// after an interruption; then every file by folder (small items) or the issue sections.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selection/filter_summary.hpp"
#include "term/caps.hpp"
#include "term/styled.hpp"
#include "verify.hpp"

namespace larkfetch {

// Items with fewer files than this list every file by folder.
inline constexpr std::uint64_t kCheckListingLimit = 26;

// The labels are shown as given: the caller passes outside text through the display gate.
std::vector<Line> check_card_lines(std::string_view item_label, std::string_view dir_label,
                                   const CheckReport& report,
                                   const std::optional<FilterSummary>& filter,
                                   const TerminalCaps& caps, std::uint16_t width);

// The lines as text at the caps' colour level, without a final line break.
std::string render_check_report(std::string_view item_label, std::string_view dir_label,
                                const CheckReport& report,
                                const std::optional<FilterSummary>& filter,
                                const TerminalCaps& caps, std::uint16_t width);

}  // namespace larkfetch
