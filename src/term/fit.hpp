#pragma once
// Fitting text and styled lines into a number of terminal columns. Widths are display widths
// (a wide character takes two columns, a control or combining character none), never bytes or
// characters, and no cut ever splits a character: where a wide one would straddle the limit
// it is left out and the result is a column narrower.

#include <cstddef>
#include <string>
#include <string_view>

#include "term/styled.hpp"

namespace larkfetch {

// The text cut in the middle to at most `budget` columns: its start, the ellipsis and its end,
// an odd column going to the end. A text that fits comes back whole; when the ellipsis alone
// needs the whole budget, only as much of the ellipsis as fits (never any of the text).
std::string truncate_middle(std::string_view text, std::size_t budget, std::string_view ellipsis);

// The text padded with spaces to exactly `width` columns, or cut to at most `width` columns
// when it is as wide or wider (a cut is never padded).
std::string pad_to_width(std::string_view text, std::size_t width);

// What happens to the first span that does not fit when its cut leaves nothing.
enum class EmptyCut : bool { Drop, Keep };

// The line's spans in order while they fit into `width` columns. The first span that does
// not fit is cut to the columns left and ends the line; every span after it is dropped, as is
// every span once the width is used up, even an empty one.
Line truncate_line(Line line, std::size_t width, EmptyCut empty_cut = EmptyCut::Drop);

}  // namespace larkfetch
