#pragma once
// Program-wide constants: the service we talk to and how we name ourselves.

#include <string_view>

namespace larkfetch {

inline constexpr std::string_view kProgramName = "larkfetch";
inline constexpr std::string_view kVersion = "0.3.0";
// The one host whose items we fetch; every rule and message that names the service uses it.
inline constexpr std::string_view kServiceHost = "archive.org";
inline constexpr std::string_view kServiceHostDisplay = "Archive.org";
inline constexpr std::string_view kUserAgent = "larkfetch/0.3.0 (+https://larkfetch.invalid)";

}  // namespace larkfetch
