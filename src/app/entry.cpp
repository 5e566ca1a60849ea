/*
 * Covers the two ends of a run: how many worker threads it gets, and what its result means to the
 * shell. The setting is parsed strictly and then takes precedence over the computed worker count.
 * At the end, a failed result is turned into an exit code, with an error line on standard error if
 * that error calls for one.
 */
#include "app/entry.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "term/caps.hpp"
#include "ui/fatal_error.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

Expected<std::optional<std::size_t>, std::string> worker_setting(
    const std::optional<std::string>& setting) {
    if (!setting)
        return std::optional<std::size_t>();
    const std::string& text = *setting;
    // Checked before parsing, so the error text further down quotes only valid text.
    if (!is_valid_utf8(text))
        return unexpected(fmt::format("{} must be valid Unicode text", kWorkerThreadsVar));
    std::size_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be digits: from_chars skips no spaces and accepts no plus sign, and "4x"
    // is rejected because parsing stops before the "x".
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
        const char* why = ec == std::errc::result_out_of_range ? "number too large"
                          : text.empty() ? "cannot parse integer from empty string"
                                         : "invalid digit found in string";
        return unexpected(
            fmt::format("{} must be a positive integer: {} ({:?})", kWorkerThreadsVar, why, text));
    }
    if (n == 0)
        return unexpected(fmt::format("{} must be greater than 0", kWorkerThreadsVar));
    return std::optional<std::size_t>(n);
}

std::size_t worker_count(std::optional<std::size_t> setting, std::size_t processors,
                         std::size_t busy) {
    // A given setting is used as it is, not capped by `busy`. Otherwise 12 processors with `busy`
    // 4 give min(6, 4) = 4, and a single processor gives 0, raised to 1.
    if (setting)
        return *setting;
    // A worker's share of a file comes in turns with the network thread's and the hashing's,
    // which want processors too: measured on many small files, one worker for every two
    // processors was the fastest, and more only added hand-offs between threads.
    return std::max<std::size_t>(std::min(processors / 2, busy), 1);
}

int finish_run(const Result<void>& outcome) {
    if (outcome)
        return 0;
    const AppError& e = outcome.error();
    if (prints_final_error_line(e)) {
        const TerminalCaps caps = stderr_capabilities();
        // The pipe test comes first; only a terminal is then divided into one that may be animated
        // and one that may not.
        const ErrorLineTarget target = !stderr_is_terminal()     ? ErrorLineTarget::Pipe
                                       : stderr_is_interactive() ? ErrorLineTarget::Interactive
                                                                 : ErrorLineTarget::Terminal;
        const std::string line = format_fatal_error(app_error_message(e), target, caps) + "\n";
        std::lock_guard lock(stderr_mutex());
        write_all(STDERR_FILENO, line);
    }
    // The code is returned whether or not a line was printed.
    return exit_code_for(e);
}

}  // namespace larkfetch
