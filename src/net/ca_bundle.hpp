#pragma once
// The web root certificates built into the binary.

#include <string_view>

namespace larkfetch {

// The PEM bundle of public web roots taken from the build machine's Mozilla set at build time.
// The text lives for the whole process.
std::string_view builtin_root_certificates();

}  // namespace larkfetch
