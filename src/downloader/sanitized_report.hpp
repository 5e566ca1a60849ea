#pragma once
// The names that sanitising changed, and their diagnostic lines. What reaches standard output
// is the display's (ui/sanitized_report).

#include <string>
#include <utility>
#include <vector>

#include "platform/logger.hpp"

namespace larkfetch {

using RenamedFiles = std::vector<std::pair<std::string, std::string>>;  // (metadata name, path)

// One "sanitize" diagnostic line per change, in plan order.
void log_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger);

}  // namespace larkfetch
