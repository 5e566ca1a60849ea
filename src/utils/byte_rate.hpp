#pragma once
// A transfer rate in whole bytes per second, as the bandwidth limit is given and applied.

#include <compare>
#include <cstdint>

namespace larkfetch {

// Kept apart from plain byte counts and durations so that a rate cannot be passed where a size
// is meant, or the other way round.
class ByteRate {
  public:
    constexpr explicit ByteRate(std::uint64_t bytes_per_second)
        : bytes_per_second_(bytes_per_second) {}

    constexpr std::uint64_t bytes_per_second() const { return bytes_per_second_; }

    friend constexpr auto operator<=>(ByteRate, ByteRate) = default;

  private:
    std::uint64_t bytes_per_second_;
};

}  // namespace larkfetch
