#include "platform/logger.hpp"

#include <unistd.h>

#include <mutex>

#include "platform/output.hpp"
#include "term/caps.hpp"
#include "term/display.hpp"

namespace larkfetch {

namespace {

std::string line_breaks_to_spaces(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n')
            c = ' ';
    return text;
}

// Messages carry names and addresses from the server. On a terminal they pass the outside-text
// gate so that they cannot drive it; redirected, they stay byte for byte for scripts.
struct StderrGate {
    bool to_terminal;
    bool ascii_only;
};

const StderrGate& stderr_gate() {
    static const StderrGate gate{isatty(STDERR_FILENO) == 1, stderr_capabilities().ascii_only};
    return gate;
}

}  // namespace

void write_verbose_line(const VerboseLogger& logger, std::string_view target, std::string message) {
    if (!logger.enabled())
        return;
    message = line_breaks_to_spaces(std::move(message));
    std::string line = logger.context
                           ? fmt::format("[verbose] {}: [{}] {}", target, *logger.context, message)
                           : fmt::format("[verbose] {}: {}", target, message);
    if (const auto& gate = stderr_gate(); gate.to_terminal)
        line = display_safe(line, gate.ascii_only);
    line += '\n';
    std::lock_guard lock(stderr_mutex());
    write_all(STDERR_FILENO, line);
}

VerboseLogger logger_with_context(const VerboseLogger& logger, std::string_view text) {
    VerboseLogger out{logger.sink, nullptr};
    std::string context = line_breaks_to_spaces(std::string(text));
    if (!context.empty())
        out.context = std::make_shared<const std::string>(std::move(context));
    return out;
}

}  // namespace larkfetch
