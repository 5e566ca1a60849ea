#pragma once
// List mode: the selected files of the item, printed as the run's last step.

#include <cstdint>
#include <string>
#include <vector>

#include <optional>
#include <string_view>

#include "archive_metadata.hpp"
#include "selection/filter_summary.hpp"
#include "ui/status_line.hpp"

namespace larkfetch {

// On an interactive terminal: clears the status line and prints the list view. Elsewhere:
// ends the status line with the summary and prints one plain line per file.
void run_list_mode(std::string_view identifier, const std::vector<XmlFile>& files,
                   const std::optional<FilterSummary>& filter, const StatusLine& status);

// The sum of the sizes the records give (a record without one adds nothing). Sizes come from
// the server, so the sum saturates instead of wrapping.
std::uint64_t total_known_size(const std::vector<XmlFile>& files);

// The plain listing: its summary (without "Archive has ") and one "{:>9} {}" line per file, in
// metadata order. Names stay exactly as the metadata spells them unless the listing goes to a
// terminal (`to_terminal`), where they pass the outside-text gate.
std::string plain_listing_summary(const std::vector<XmlFile>& files);
// Appends the plain line of `file`, with its line feed, to `out`.
void append_plain_line(std::string& out, const XmlFile& file, bool to_terminal = false,
                       bool ascii_only = false);

}  // namespace larkfetch
