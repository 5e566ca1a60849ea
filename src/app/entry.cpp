#include "app/entry.hpp"

#include <unistd.h>

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "term/caps.hpp"
#include "ui/fatal_error.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

Expected<std::size_t, std::string> worker_count(const std::optional<std::string>& setting,
                                                unsigned processors) {
    if (!setting)
        return processors == 0 ? std::size_t{1} : std::size_t{processors};
    const std::string& text = *setting;
    if (!is_valid_utf8(text))
        return unexpected(fmt::format("{} must be valid Unicode text", kWorkerThreadsVar));
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
        const char* why = ec == std::errc::result_out_of_range ? "number too large"
                          : text.empty() ? "cannot parse integer from empty string"
                                         : "invalid digit found in string";
        return unexpected(
            fmt::format("{} must be a positive integer: {} ({:?})", kWorkerThreadsVar, why, text));
    }
    if (n == 0)
        return unexpected(fmt::format("{} must be greater than 0", kWorkerThreadsVar));
    return n;
}

int finish_run(const Result<void>& outcome) {
    if (outcome)
        return 0;
    const AppError& e = outcome.error();
    if (prints_final_error_line(e)) {
        const TerminalCaps caps = stderr_capabilities();
        const ErrorLineTarget target = !stderr_is_terminal()     ? ErrorLineTarget::Pipe
                                       : stderr_is_interactive() ? ErrorLineTarget::Interactive
                                                                 : ErrorLineTarget::Terminal;
        const std::string line = format_fatal_error(app_error_message(e), target, caps) + "\n";
        std::lock_guard lock(stderr_mutex());
        write_all(STDERR_FILENO, line);
    }
    return exit_code_for(e);
}

}  // namespace larkfetch
