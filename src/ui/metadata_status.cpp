/*
 * Maps each step of a metadata request to a text on the run's status line, or to clearing that
 * line. The observer stores nothing but a reference to the line, so every text is built from the
 * arguments of its own call.
 */
#include "ui/metadata_status.hpp"

#include <chrono>

#include <fmt/format.h>

#include "term/display.hpp"
#include "ui/theme/palette.hpp"

namespace larkfetch {

std::string metadata_retry_text(const RetryNotice& notice, std::string_view reason,
                                const TerminalCaps& caps) {
    // The delay becomes floating-point seconds before formatting, so a wait of 1500 ms reads
    // "1.5s" and is not cut to a whole second.
    return fmt::format("{} Retrying XML metadata ({}/{}) after {} in {:.1f}s...",
                       paint_warning("!", caps), notice.attempt, notice.max_retries, reason,
                       std::chrono::duration<double>(notice.wait.delay).count());
}

void MetadataStatusLine::fetching(std::string_view document) {
    set_status_text(line_,
                    fmt::format("Fetching metadata: {}", paint_bold(document, line_.caps())));
}

void MetadataStatusLine::retry_granted(const RetryNotice& notice) {
    const TerminalCaps& caps = line_.caps();
    // The reason can quote the client's error text, which reaches the terminal only through the
    // outside-text gate.
    const std::string reason = line_.interactive() ? display_safe(notice.reason, caps.ascii_only)
                                                   : std::string(notice.reason);
    // The gate has run on the reason alone, before the colour codes of the "!" are added around
    // it.
    set_status_text(line_, metadata_retry_text(notice, reason, caps));
}

void MetadataStatusLine::parsing() {
    set_status_text(line_, paint_bold("Parsing archive metadata...", line_.caps()));
}

void MetadataStatusLine::failed() {
    clear_status_line(line_);
}

}  // namespace larkfetch
