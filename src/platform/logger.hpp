#pragma once
// The verbose diagnostic logger: "[verbose] {target}: [{context}] {message}" lines on stderr.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace larkfetch {

enum class LogSink { Disabled, Stderr };

// What a finished line passes through on its way to standard error. Messages carry names and
// addresses from the server: the layer that opens the logger gives it the outside-text gate
// when standard error is a terminal, and none when it is a file or a pipe, where lines stay
// byte for byte for scripts.
using LineGate = std::function<std::string(std::string_view line)>;

struct VerboseLogger {
    LogSink sink = LogSink::Disabled;
    std::shared_ptr<const std::string> context;  // never empty when present
    LineGate gate;                               // none: lines are written as formatted

    VerboseLogger(LogSink sink = LogSink::Disabled,
                  std::shared_ptr<const std::string> context = nullptr, LineGate gate = {})
        : sink(sink), context(std::move(context)), gate(std::move(gate)) {}

    bool enabled() const { return sink != LogSink::Disabled; }
};

// Writes one complete line under the process-wide stderr lock; write failures are ignored.
void write_verbose_line(const VerboseLogger& logger, std::string_view target, std::string message);

// A copy with `text` as context (line breaks become spaces; an empty text gives no context)
// and the same sink and gate.
VerboseLogger logger_with_context(const VerboseLogger& logger, std::string_view text);

// Formats only when the logger is enabled, so a disabled logger costs one test.
template <typename... Args>
void log_verbose(const VerboseLogger& logger, std::string_view target,
                 fmt::format_string<Args...> message, Args&&... args) {
    if (!logger.enabled())
        return;
    write_verbose_line(logger, target, fmt::format(message, std::forward<Args>(args)...));
}

}  // namespace larkfetch

// For arguments that are costly to compute (redacted addresses and the like): they are not
// evaluated at all when the logger is disabled.
#define LARKFETCH_LOG_VERBOSE(logger, target, ...)                     \
    do {                                                               \
        if ((logger).enabled())                                        \
            ::larkfetch::log_verbose((logger), (target), __VA_ARGS__); \
    } while (0)
