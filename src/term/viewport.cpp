#include "term/viewport.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace larkfetch {

namespace {

constexpr std::string_view kClearToEnd = "\x1b[J";

bool usable(const std::optional<ConsoleSize>& size) {
    return size && size->columns > 0 && size->rows > 0;
}

}  // namespace

std::string reserve_rows(std::uint16_t rows) {
    std::string out = "\r";
    if (rows > 1) {
        out.append(rows - 1, '\n');
        out += fmt::format("\x1b[{}A", rows - 1);
    }
    return out;
}

std::optional<InlineViewport> InlineViewport::create(std::uint16_t height, TerminalCaps caps,
                                                     Sink sink, SizeSource size) {
    const std::optional<ConsoleSize> now = size();
    if (!usable(now) || height == 0)
        return std::nullopt;
    if (!sink(reserve_rows(std::min(height, now->rows))))
        return std::nullopt;
    return InlineViewport(height, caps, std::move(sink), std::move(size), *now);
}

bool InlineViewport::size_changed() const {
    const std::optional<ConsoleSize> now = size_();
    return usable(now) && (now->columns != size_now_.columns || now->rows != size_now_.rows);
}

bool InlineViewport::draw(const Render& render) {
    const std::optional<ConsoleSize> now = size_();
    if (!usable(now))
        return false;
    std::string out;
    if (now->columns != size_now_.columns || now->rows != size_now_.rows) {
        // What the terminal did with the old rows (cut them, rewrapped them) is unknown below
        // the cursor's cell: clear it all and reserve the rows again.
        out += move_to_top();
        out += kClearToEnd;
        out += reserve_rows(std::min(height_, now->rows));
        previous_ = CellBuffer();
        size_now_ = *now;
    }
    forget_column();
    CellBuffer next(now->columns, std::min(height_, now->rows));
    render(next, next.area());
    out += diff_frames(previous_, next, caps_, cursor_);
    if (out.empty())
        return true;
    out += move_to_top();
    if (!sink_(out)) {
        previous_ = CellBuffer();
        return false;
    }
    previous_ = std::move(next);
    return true;
}

std::string InlineViewport::move_to_top() {
    forget_column();
    return move_cursor(cursor_, 0, 0);
}

void InlineViewport::forget_column() {
    // The terminal's own echo of a typed key (a Ctrl+C shows as "^C") moves the cursor along
    // its row behind our back; rows stay put. So every write starts by finding the column again.
    cursor_.column_known = false;
}

bool InlineViewport::clear() {
    forget_column();
    std::string out = move_to_top();
    out += kClearToEnd;
    return sink_(out);
}

}  // namespace larkfetch
