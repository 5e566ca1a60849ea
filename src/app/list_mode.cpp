#include "app/list_mode.hpp"

#include <unistd.h>

#include <limits>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "term/caps.hpp"
#include "term/display.hpp"
#include "term/styled.hpp"
#include "ui/list/list_view.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"

namespace larkfetch {

namespace {

std::string_view file_noun(std::uint64_t count) {
    return count == 1 ? "file" : "files";
}

}  // namespace

void run_list_mode(std::string_view identifier, const std::vector<XmlFile>& files,
                   const std::optional<FilterSummary>& filter, const StatusLine& status) {
    if (stdout_is_interactive()) {
        clear_status_line(status);
        const TerminalCaps caps = stdout_capabilities();
        const std::string text =
            lines_to_text(render_file_listing(identifier, files, filter, caps, terminal_width()),
                          caps) +
            "\n";
        std::lock_guard lock(stdout_mutex());
        write_all(STDOUT_FILENO, text);
        return;
    }
    // A terminal we may not animate (TERM=dumb, no size) is still a terminal: names reach it
    // through the gate.
    const PlainListing listing =
        plain_listing(files, stdout_is_terminal(), status.caps().ascii_only);
    print_status_line(status,
                      fmt::format("Archive has {}", paint_bold(listing.summary, status.caps())));
    std::string text;
    for (const auto& line : listing.lines) {
        text += line;
        text += '\n';
    }
    std::lock_guard lock(stdout_mutex());
    write_all(STDOUT_FILENO, text);
}

std::uint64_t total_known_size(const std::vector<XmlFile>& files) {
    std::uint64_t total = 0;
    for (const auto& f : files) {
        if (!f.size)
            continue;
        if (__builtin_add_overflow(total, *f.size, &total))
            return std::numeric_limits<std::uint64_t>::max();
    }
    return total;
}

PlainListing plain_listing(const std::vector<XmlFile>& files, bool to_terminal, bool ascii_only) {
    PlainListing out;
    std::uint64_t unsized = 0;
    for (const auto& f : files) {
        if (!f.size)
            ++unsized;
        out.lines.push_back(fmt::format("{:>9} {}",
                                        f.size ? format_size(*f.size) : std::string("unknown"),
                                        to_terminal ? display_safe(f.name, ascii_only) : f.name));
    }
    const std::uint64_t count = files.size();
    const std::string known = format_size(total_known_size(files));
    out.summary = unsized > 0
                      ? fmt::format("{} {}, {} total known size, {} {}", count, file_noun(count),
                                    known, unsized, unsized == 1 ? "unknown size" : "unknown sizes")
                      : fmt::format("{} {}, {} total", count, file_noun(count), known);
    return out;
}

}  // namespace larkfetch
