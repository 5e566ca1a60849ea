#pragma once
// HTTP dates, as a server writes them in Retry-After.

#include <cstdint>
#include <optional>
#include <string_view>

namespace larkfetch {

// A strict reading of the three HTTP-date forms (IMF-fixdate, RFC 850, asctime) as seconds since
// 1970. Refused: any other shape, years outside 1970 to 9999, days that do not exist, times out
// of range and a day name that does not agree with the date.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace larkfetch
