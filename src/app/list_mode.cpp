/*
 * Prints the selected files in one of two forms. An interactive terminal gets a rendered view,
 * built completely and written at once. Any other output gets a summary that ends the status line,
 * then plain lines gathered in a buffer and written in pieces. The summary helpers cope with
 * records that have no size, and the names are filtered only when they go to a terminal.
 */
#include "app/list_mode.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>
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
        // Rendered before the lock is taken, so the mutex is held only for the write.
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
    const bool to_terminal = stdout_is_terminal();
    const bool ascii_only = status.caps().ascii_only;
    print_status_line(status, fmt::format("Archive has {}",
                                          paint_bold(plain_listing_summary(files), status.caps())));
    // The lines go out in pieces: a listing of a large item is never held whole.
    constexpr std::size_t kPieceBytes = 64 * 1024;
    std::string text;
    // The extra 1 KiB leaves room for the line that carries the buffer past the limit, usually
    // avoiding a reallocation; a longer line simply makes the string grow.
    text.reserve(kPieceBytes + 1024);
    // Held over the entire loop, so output from other holders of this mutex cannot land between
    // two pieces of the listing.
    std::lock_guard lock(stdout_mutex());
    for (const auto& f : files) {
        append_plain_line(text, f, to_terminal, ascii_only);
        // Tested after a complete line has been added, so a piece ends with a line feed and never
        // in the middle of a name.
        if (text.size() >= kPieceBytes) {
            if (!write_all(STDOUT_FILENO, text))
                return;  // a closed output ends the listing quietly
            text.clear();
        }
    }
    // What is left after the last full piece, less than 64 KiB.
    write_all(STDOUT_FILENO, text);
}

std::uint64_t total_known_size(const std::vector<XmlFile>& files) {
    std::uint64_t total = 0;
    for (const auto& f : files) {
        if (!f.size)
            continue;
        // On overflow the maximum is returned at once: adding further sizes to a wrapped total
        // would give a small, misleading number.
        if (__builtin_add_overflow(total, *f.size, &total))
            return std::numeric_limits<std::uint64_t>::max();
    }
    return total;
}

// Records without a size are counted apart, so the total is not mistaken for a complete one. Three
// files, one of them unsized, read "3 files, ... total known size, 1 unknown size"; with every
// size present the text is just the count and the total.
std::string plain_listing_summary(const std::vector<XmlFile>& files) {
    const auto unsized = static_cast<std::uint64_t>(
        std::count_if(files.begin(), files.end(), [](const XmlFile& f) { return !f.size; }));
    const std::uint64_t count = files.size();
    const std::string known = format_size(total_known_size(files));
    return unsized > 0
               ? fmt::format("{} {}, {} total known size, {} {}", count, file_noun(count), known,
                             unsized, unsized == 1 ? "unknown size" : "unknown sizes")
               : fmt::format("{} {}, {} total", count, file_noun(count), known);
}

// The size is right-aligned in nine columns, so "unknown" gets two leading spaces; a longer size
// is not cut but pushes the name to the right.
void append_plain_line(std::string& out, const XmlFile& file, bool to_terminal, bool ascii_only) {
    const std::string size = file.size ? format_size(*file.size) : std::string("unknown");
    if (to_terminal)
        fmt::format_to(std::back_inserter(out), "{:>9} {}\n", size,
                       display_safe(file.name, ascii_only));
    else
        fmt::format_to(std::back_inserter(out), "{:>9} {}\n", size, file.name);
}

}  // namespace larkfetch
