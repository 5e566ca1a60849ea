#pragma once
// One frame of the live dashboard, drawn from the UI state: the compact two-line form for small
// terminals, or the card with its header, TOTAL row, file rows and queue. A pure function of the
// state: it reads, never changes, and keeps nothing between frames.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/caps.hpp"
#include "term/cell_buffer.hpp"
#include "term/styled.hpp"
#include "ui/state/ui_state.hpp"

namespace larkfetch {

void render_dashboard(CellBuffer& frame, Rect area, const UiState& state, const TerminalCaps& caps);

// Files settled (completed, skipped, mismatched, failed) and the total shown beside them,
// never less than the settled count.
std::pair<std::uint64_t, std::uint64_t> finished_and_total(const UiState& state);

// A bar of exactly `cells` columns with eighth-cell resolution: filled cells along the amber
// ramp (green while verifying), then the track.
std::vector<Span> draw_bar(double fraction, std::size_t cells, bool verifying,
                           const TerminalCaps& caps);

// The two-letter server code of a data-node host of the service ("node1.us.archive.org" is
// "US"); none for any other host.
std::optional<std::string> short_host_label(const std::optional<std::string>& host);

// The text cut in the middle and padded to exactly `width` columns.
std::string fit_text(std::string_view text, std::size_t width, std::string_view ellipsis);

}  // namespace larkfetch
