#pragma once
// The --limit-rate value: a whole number with an optional 1024-based unit.

#include <string_view>

#include "errors.hpp"
#include "utils/byte_rate.hpp"

namespace larkfetch {

// At least 1 byte per second, or InvalidRateLimit with the whole input and the reason.
Result<ByteRate> parse_limit_rate(std::string_view text);

}  // namespace larkfetch
