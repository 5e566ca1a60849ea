/*
 * Turns a message into a single stderr line: line breaks become spaces, the target and optional
 * context go in front, the gate filters the result, and the write happens under the shared stderr
 * lock.
 */
#include "platform/logger.hpp"

#include <unistd.h>

#include <mutex>

#include "platform/output.hpp"

namespace larkfetch {

namespace {

std::string line_breaks_to_spaces(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

}  // namespace

void write_verbose_line(const VerboseLogger& logger, std::string_view target, std::string message) {
    if (!logger.enabled())
        return;
    message = line_breaks_to_spaces(std::move(message));
    std::string line = logger.context
                           ? fmt::format("[verbose] {}: [{}] {}", target, *logger.context, message)
                           : fmt::format("[verbose] {}: {}", target, message);
    // The gate gets the line without its final newline, so the terminator is added whatever the
    // gate returns.
    if (logger.gate)
        line = logger.gate(line);
    line += '\n';
    std::lock_guard lock(stderr_mutex());
    write_all(STDERR_FILENO, line);
}

VerboseLogger logger_with_context(const VerboseLogger& logger, std::string_view text) {
    // The new text replaces the old context rather than extending it.
    VerboseLogger out{logger.sink, nullptr, logger.gate};
    std::string context = line_breaks_to_spaces(std::string(text));
    if (!context.empty())
        out.context = std::make_shared<const std::string>(std::move(context));
    return out;
}

}  // namespace larkfetch
