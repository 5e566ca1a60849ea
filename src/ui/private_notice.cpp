/*
 * Formats a one-line notice about private files and writes it under the standard output lock.
 */
#include "ui/private_notice.hpp"

#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kPrivateNotice =
    "{} {} {} private {} (supply -b/--cookies to download private files)\n";

}  // namespace

std::string private_skip_notice(std::size_t count, const TerminalCaps& caps) {
    return fmt::format(kPrivateNotice, paint_warning("!", caps), paint_warning("Skipping", caps),
                       paint_bold(fmt::format("{}", count), caps), count == 1 ? "file" : "files");
}

void print_private_skip_notice(std::size_t count) {
    // Zero is stopped here because private_skip_notice has no special case for it and would write
    // "0 private files".
    if (count == 0 || stdout_is_interactive())
        return;
    // Formatted before the lock is taken, so the lock covers only the write.
    const std::string notice = private_skip_notice(count, stdout_capabilities());
    std::lock_guard lock(stdout_mutex());
    write_all(STDOUT_FILENO, notice);
}

}  // namespace larkfetch
