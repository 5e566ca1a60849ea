#pragma once
// The --limit-rate value: a whole number with an optional 1024-based unit.

#include <cstdint>
#include <string_view>

#include "errors.hpp"

namespace larkfetch {

// Bytes per second (at least 1), or InvalidRateLimit with the whole input and the reason.
Result<std::uint64_t> parse_limit_rate(std::string_view text);

}  // namespace larkfetch
