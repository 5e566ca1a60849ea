#include "downloader/sanitized_report.hpp"

#include <string_view>

namespace larkfetch {

namespace {

constexpr std::string_view kLogLine = "'{}' -> '{}'";

}  // namespace

void log_sanitized_names(const RenamedFiles& renamed, const VerboseLogger& logger) {
    for (const auto& [name, path] : renamed)
        log_verbose(logger, "sanitize", kLogLine, name, path);
}

}  // namespace larkfetch
