#pragma once
// Byte counts and widths that come from outside: sums stop at the largest value and
// differences at 0 instead of wrapping around.

#include <cstdint>
#include <limits>

namespace larkfetch {

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

}  // namespace larkfetch
