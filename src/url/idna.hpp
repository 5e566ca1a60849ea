#pragma once
// Domain to ASCII for the URL parser: UTS #46 non-transitional processing (through libidn2)
// with the URL Standard's non-strict options, so that hosts always reach the rest of the
// program in their ASCII form.

#include <optional>
#include <string>
#include <string_view>

namespace larkfetch::url_detail {

// `domain` is the percent-decoded host as UTF-8. Returns the lower-case ASCII form, or none
// when the name cannot be converted (disallowed code points, bad Punycode, bidi or joiner
// rule violations, or an empty result).
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace larkfetch::url_detail
