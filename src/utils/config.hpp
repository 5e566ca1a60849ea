#pragma once
// Program-wide constants: the service we talk to and how we name ourselves.

#include <string_view>

#include "version.hpp"  // generated: kVersion, kUserAgent

namespace larkfetch {

inline constexpr std::string_view kProgramName = "larkfetch";
// The one host whose items we fetch; every rule and message that names the service uses it.
inline constexpr std::string_view kServiceHost = "archive.org";
inline constexpr std::string_view kServiceHostDisplay = "Archive.org";

}  // namespace larkfetch
