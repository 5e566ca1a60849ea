#pragma once
// The card at the top of the list view: the item and its file count in the top border, how
// the known bytes split over file extensions, the known size, unknown sizes, private files and
// the active filter.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_metadata.hpp"
#include "selection/filter_summary.hpp"
#include "term/caps.hpp"
#include "term/styled.hpp"

namespace larkfetch {

// The lower-cased extension of the last component of a name; none for a name without a dot,
// one whose only dot comes first, or one that ends in a dot.
std::optional<std::string> file_extension(std::string_view name);

struct ListingCounts {
    std::uint64_t count = 0;
    std::uint64_t known_bytes = 0;  // saturating
    bool any_size_known = true;     // also for an empty list
    std::uint64_t unknown_count = 0;
    std::uint64_t private_count = 0;
};
ListingCounts listing_counts(const std::vector<XmlFile>& files);

// The stats part of the card and its display width.
std::pair<std::vector<Span>, std::size_t> listing_stats_line(const ListingCounts& counts,
                                                             std::string_view separator,
                                                             const TerminalCaps& caps);

// Every line is max(width, 16) columns wide; a width of 0 gives no lines. The identifier is
// shown as given: the caller passes outside text through the display gate first.
std::vector<Line> render_listing_card(std::string_view identifier,
                                      const std::vector<XmlFile>& files,
                                      const std::optional<FilterSummary>& filter,
                                      const TerminalCaps& caps, std::uint16_t width);

}  // namespace larkfetch
