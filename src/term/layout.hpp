#pragma once
// Vertical layout: an area split from the top into rows of fixed heights and a remainder.

#include <cstdint>
#include <span>
#include <vector>

#include "term/cell_buffer.hpp"

namespace larkfetch {

// A fixed number of rows, or (kFill) whatever the fixed ones leave.
inline constexpr std::uint16_t kFill = 0xFFFF;

// One area per height, top to bottom, each as wide as `area`. Fixed heights are taken in order
// while rows remain (a part that does not fit gets what is left, then nothing); every kFill
// part shares the rows the fixed parts leave, the first ones taking any odd row.
std::vector<Rect> split_rows(Rect area, std::span<const std::uint16_t> heights);

}  // namespace larkfetch
