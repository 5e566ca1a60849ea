/*
 * Turns a UiState into cells in a CellBuffer, choosing one of two layouts by the size of the area.
 * The entry point hands over to the compact view or to the card, and the card view draws its rows
 * from span lists that the line builders return. Each builder measures its fixed parts first and
 * gives what is left to the file or host name, so widths come from display_width and not from byte
 * counts. Two widths travel together through the card code: `w`, the width of the whole frame,
 * picks the level of detail, and `rw`, the columns inside the border and its margin, is the budget
 * a line has to fit.
 */
#include "ui/render/dashboard.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "term/box.hpp"
#include "term/fit.hpp"
#include "term/layout.hpp"
#include "ui/render/span_util.hpp"
#include "ui/theme/glyphs.hpp"
#include "utils/config.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

using Spans = std::vector<Span>;

// Upper limit of rows under the TOTAL row, shared by running files and queued ones, so the card is
// at most 8 rows high: these 4, the header, TOTAL and two borders.
constexpr std::size_t kSlotRows = 4;

// Cells of the TOTAL bar and of a file bar for the frame's width.
struct BarCells {
    // Columns of the bar in the TOTAL row.
    std::size_t total;
    // Columns of the bar in a transfer row.
    std::size_t file;
};
// Steps at 60, 80 and 108 columns of the whole frame, not of the content. The limits 60 and 80
// recur below, where the queue, the sparkline and the server code are switched on, so a change
// here may have to be matched there.
BarCells bar_cells(std::size_t w) {
    if (w < 60)
        return {6, 8};
    if (w < 80)
        return {10, 12};
    if (w < 108)
        return {14, 16};
    return {14, 22};
}

// A run with no known files still gets one row, which is where the "Preparing transfers..." or
// cooldown message goes. With 3 files the result is 3, with 50 it is 4. Both the height check in
// render_dashboard and the card height depend on this value, so they have to keep using the same
// function.
std::size_t slot_count(const UiState& state) {
    return state.file_count == 0 ? 1 : std::min<std::uint64_t>(state.file_count, kSlotRows);
}

// A cooldown that is present but zero or negative counts as over. Callers dereference
// cooldown_remaining only after this has returned true.
bool cooldown_running(const UiState& state) {
    const auto& c = state.scheduler.cooldown_remaining;
    return c && c->count() > 0;
}

std::uint64_t percent(double fraction) {
    return to_count(std::clamp(fraction, 0.0, 1.0) * 100);
}

// Drops the fraction, so 1.9 s reads as 1, and turns a negative duration into 0 before the cast to
// unsigned could make it huge.
std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
    return d.count() > 0 ? static_cast<std::uint64_t>(d.count() / 1'000'000'000) : 0;
}

// The ceiling is printed as "n/4", so the value is held to 1..4 whatever the scheduler reports; a
// 0 is shown as 1.
std::uint64_t ceiling_shown(const UiState& state) {
    return std::clamp<std::uint64_t>(state.scheduler.ceiling, 1, 4);
}

// Empty labels are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty label, so
// the result never has size 0. The views point into `text`, which must outlive them.
std::vector<std::string_view> split_labels(std::string_view text) {
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            labels.push_back(text.substr(start));
            return labels;
        }
        labels.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

Span styled(std::string text, Style style = {}) {
    return Span{std::move(text), std::move(style)};
}

void append(Spans& to, Spans from) {
    for (Span& s : from)
        to.push_back(std::move(s));
}

// Width is capped at the row's own, so a line that came out too long is cut at the row's edge and
// does not run into the border.
void draw_row(CellBuffer& frame, Rect row, Spans spans) {
    if (row.height > 0)
        frame.put_line(row.x, row.y, Line{std::move(spans)}, row.width);
}

// Twelve sparkline cells from the latest speed samples, scaled to the largest.
Spans sample_sparkline(const UiState& state, const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    // An empty sample list must not reach the dereference of max_element, which would then be the
    // end iterator.
    const std::uint64_t max =
        state.speed_samples.empty()
            ? 0
            : *std::max_element(state.speed_samples.begin(), state.speed_samples.end());
    Spans out;
    for (std::uint64_t v : state.speed_samples) {
        // The test on `max` prevents a division by zero when all samples are 0. A sample equal to
        // the largest gets level 7, the top one, and min() keeps the result there. Zero samples
        // take the lowest glyph in the track colour, which sets them apart from slow but non-zero
        // ones in amber.
        if (max > 0 && v > 0) {
            const std::size_t level = std::min<std::uint64_t>(
                to_count(static_cast<double>(v) / static_cast<double>(max) * 7), 7);
            out.push_back(styled(std::string(g.spark(level)), role_style(ColourRole::Amber, caps)));
        } else {
            out.push_back(styled(std::string(g.spark(0)), role_style(ColourRole::Track, caps)));
        }
    }
    return out;
}

// --- compact view ---------------------------------------------------------------------------

void render_compact(CellBuffer& frame, Rect area, const UiState& state, const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    const auto [finished, total] = finished_and_total(state);
    // The host goes through outside() before the title is measured and cut, so the width is that
    // of the text really drawn.
    const std::string title =
        fmt::format("larkfetch {} {}  {}/{}  {}", g.separator, outside(state.host, caps), finished,
                    total, format_rate(state.current_speed));
    const Style title_colour =
        role_style(cooldown_running(state) ? ColourRole::Warning : ColourRole::Amber, caps);
    frame.put_text(area.x, area.y, truncate_middle(title, area.width, g.ellipsis), title_colour,
                   area.width);
    // With a single row only the title is shown.
    if (area.height < 2)
        return;
    // The order matters on a narrow terminal, because the joined text is cut to the width:
    // percentage and completed count come first, the ETA last. Skip, warning and failure counts
    // appear only when they are above zero.
    std::vector<std::string> parts = {fmt::format("{:>3}%", percent(state.overall_shown)),
                                      fmt::format("{} ok", state.completed)};
    if (state.skipped > 0)
        parts.push_back(fmt::format("{} skip", state.skipped));
    if (state.warnings > 0)
        parts.push_back(fmt::format("{}{}", g.mark_warn, state.warnings));
    if (state.failed > 0)
        parts.push_back(fmt::format("{}{}", g.mark_fail, state.failed));
    parts.push_back(format_eta(state.eta));
    frame.put_text(area.x, area.y + 1,
                   truncate_to_width(fmt::format("{}", fmt::join(parts, " ")), area.width), {},
                   area.width);
}

// --- header and TOTAL rows ------------------------------------------------------------------

Spans header_line(const UiState& state, std::size_t w, std::size_t rw, const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    const Style muted = role_style(ColourRole::Muted, caps);
    const auto [finished, total] = finished_and_total(state);
    const std::string finished_text = fmt::format("{}", finished);
    const std::string long_count = fmt::format("/{} {}", total, total == 1 ? "file" : "files");
    const std::string separator = fmt::format("  {}  ", g.separator);
    const std::string speed = format_rate(state.current_speed);
    const bool sparkline = w >= 80;

    // Columns left for the left side if the long count were used, with a gap of 2 between the
    // sides. Signed, because on a narrow frame the fixed parts can exceed `rw`, and an unsigned
    // result would wrap to a huge amount of room.
    const std::int64_t spare =
        static_cast<std::int64_t>(rw) -
        static_cast<std::int64_t>(display_width(finished_text) + display_width(long_count) +
                                  display_width(separator) +
                                  (sparkline ? kSpeedSampleCount + display_width(separator) : 0) +
                                  display_width(speed) + 2);
    // With a one-column separator glyph the prefix "larkfetch", space, glyph, space takes 12
    // columns, so 15 spare ones would leave the host just 3. Dropping the word "file" or "files"
    // gives it more.
    const bool short_count = w < 60 || spare <= 15;

    Spans right = {styled(finished_text, bold_style(caps)),
                   styled(short_count ? fmt::format("/{}", total) : long_count, muted)};
    if (sparkline) {
        right.push_back(styled(separator, muted));
        append(right, sample_sparkline(state, caps));
    }
    right.push_back(styled(separator, muted));
    right.push_back(styled(speed));
    // Measured again from the finished spans, since the count may now be the short one.
    const std::size_t right_width = spans_width(right);

    const std::size_t room = rw > right_width + 2 ? rw - (right_width + 2) : 0;
    const std::string prefix = fmt::format("larkfetch {} ", g.separator);
    Spans line;
    // The comparison is strict so that at least one column remains for the host. Otherwise host
    // and separator are dropped together, and the program name is itself cut to the room, down to
    // nothing when the room is 0.
    if (display_width(prefix) < room) {
        line = {styled("larkfetch", title_style(caps)),
                styled(fmt::format(" {} ", g.separator), muted),
                styled(truncate_middle(outside(state.host, caps), room - display_width(prefix),
                                       g.ellipsis))};
    } else {
        line = {styled(truncate_to_width("larkfetch", room), title_style(caps))};
    }
    const std::size_t left_width = spans_width(line);
    // Padding between the sides pushes the count and speed to the right edge. The test also keeps
    // the unsigned subtraction from wrapping.
    if (left_width + right_width < rw)
        line.push_back(styled(std::string(rw - left_width - right_width, ' ')));
    append(line, std::move(right));
    return line;
}

// A piece of the TOTAL row that is shown whole or not at all.
struct Group {
    Spans spans;
    std::size_t width = 0;
};

// The width is taken before the spans are moved away.
Group group(Spans spans) {
    const std::size_t w = spans_width(spans);
    return Group{std::move(spans), w};
}

// Keeps the group when it fits what is left of the budget, and takes its width from it.
std::optional<Group> take_if_fits(std::optional<Group> g, std::size_t& remaining) {
    // An absent group costs nothing, and one that does not fit leaves the budget untouched, so a
    // narrower one tried later can still be kept: with 10 columns left, a group of 12 is dropped
    // and a following one of 7 is taken, leaving 3.
    if (!g || g->width > remaining)
        return std::nullopt;
    remaining -= g->width;
    return g;
}

// Builds the left part from bar, percentage, byte counts and result groups, and the right part
// from speed cap and ETA. The right part is fixed first, because its width decides how many groups
// there is room for.
Spans total_line(const UiState& state, std::size_t rw, std::size_t cells,
                 const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    const Style muted = role_style(ColourRole::Muted, caps);
    const Style warning = role_style(ColourRole::Warning, caps);
    const Style error = role_style(ColourRole::Error, caps);

    Spans line = {styled("TOTAL", title_style(caps)), styled(" ")};
    append(line, draw_bar(state.overall_shown, cells, false, caps));
    const std::string pct = fmt::format(" {:>3}%", percent(state.overall_shown));
    line.push_back(styled(pct));

    const std::uint64_t done = done_bytes(state), total = effective_total(state);
    // Without a known total only the bytes done are shown, as there is nothing to set them
    // against.
    const std::string bytes = total == 0
                                  ? fmt::format("  {}", format_size(done))
                                  : fmt::format("  {}/{}", format_size(done), format_size(total));

    std::optional<Group> ok = group(
        {styled(fmt::format("  {} ok", state.completed), role_style(ColourRole::Success, caps))});
    std::optional<Group> skip, warn, fail;
    if (state.skipped > 0)
        skip = group({styled(fmt::format("  {} skip", state.skipped), muted)});
    if (state.warnings > 0)
        warn = group({styled("  "),
                      styled(std::string(g.mark_warn), role_bold(ColourRole::Warning, caps)),
                      styled(fmt::format(" {} warn", state.warnings), warning)});
    if (state.failed > 0)
        fail = group({styled("  "),
                      styled(std::string(g.mark_fail), role_bold(ColourRole::Error, caps)),
                      styled(fmt::format(" {} fail", state.failed), error)});

    const std::string eta = fmt::format("ETA {}", format_eta(state.eta));
    Spans right;
    // The cap goes before the ETA: from 56 columns on it is always put in the right part, and the
    // ETA joins it only when the row has space for both. Below 56 columns the cap is left out and
    // the ETA stands alone.
    if (rw >= 56 && state.rate_limit) {
        const std::string cap = fmt::format(
            "cap {}", format_rate(static_cast<double>(state.rate_limit->bytes_per_second())));
        right.push_back(styled(cap, warning));
        std::size_t groups = 0;
        for (const auto* gr : {&warn, &ok, &skip, &fail})
            groups += *gr ? (*gr)->width : 0;
        // The 6 is "TOTAL" and its space; the 4 includes the two spaces between cap and ETA. The
        // byte counts are not part of the sum, so they can still be dropped in favour of the ETA.
        if (rw >=
            6 + display_width(pct) + groups + cells + display_width(cap) + display_width(eta) + 4) {
            right.push_back(styled("  "));
            right.push_back(styled(eta, muted));
        }
    } else {
        right.push_back(styled(eta, muted));
    }
    const std::size_t right_width = spans_width(right);

    // The 7 is "TOTAL", its space and one column of gap before the right part. With `rw` 76, a bar
    // of 14, a percentage of 5 and a right part of 9, fixed is 35 and 41 columns remain for the
    // groups; "  12 ok" takes 7 and leaves 34.
    const std::size_t fixed = 7 + cells + display_width(pct) + right_width;
    std::size_t remaining = rw > fixed ? rw - fixed : 0;
    // Remembered before the groups are moved, so that a group dropped for lack of room can be told
    // from one that never existed.
    const bool had_fail = fail.has_value(), had_warn = warn.has_value(),
               had_skip = skip.has_value();
    // The order of these calls is the order of importance: failures get room first, skips last. It
    // differs on purpose from the drawing order below, which is ok, skip, warn, fail.
    fail = take_if_fits(std::move(fail), remaining);
    warn = take_if_fits(std::move(warn), remaining);
    ok = take_if_fits(std::move(ok), remaining);
    skip = take_if_fits(std::move(skip), remaining);
    const bool every_kept = fail.has_value() == had_fail && warn.has_value() == had_warn &&
                            ok.has_value() && skip.has_value() == had_skip;
    // Byte counts are the least important part and appear only when no group had to be dropped.
    if (every_kept && display_width(bytes) < remaining)
        line.push_back(styled(bytes, muted));
    for (auto* gr : {&ok, &skip, &warn, &fail}) {
        if (*gr)
            append(line, std::move((*gr)->spans));
    }
    const std::size_t left_width = spans_width(line);
    if (left_width + right_width < rw)
        line.push_back(styled(std::string(rw - left_width - right_width, ' ')));
    // The right part is left out whole when it does not fit, so a cut-off ETA or cap cannot be
    // mistaken for a real value.
    if (left_width + right_width <= rw)
        append(line, std::move(right));
    return line;
}

// --- file rows and queue --------------------------------------------------------------------

std::pair<std::string_view, Style> phase_glyph(const FileRow& row, const UiState& state,
                                               const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    switch (row.phase) {
        case FilePhase::Resume:
            return {g.phase_resume, role_bold(ColourRole::Warning, caps)};
        case FilePhase::Redirect:
            return {g.phase_redirect, role_bold(ColourRole::Link, caps)};
        // The one animated glyph: spinner_frame counts on, and the remainder keeps the index in
        // 0..3.
        case FilePhase::VerifyMd5:
            return {g.quadrant(state.spinner_frame % 4), success_style(caps)};
        case FilePhase::RetryWait:
            return {g.phase_retry, role_bold(ColourRole::Warning, caps)};
        case FilePhase::Transfer:
            break;
    }
    return {g.phase_transfer, role_bold(ColourRole::Amber, caps)};
}

// Row of a file waiting for its next attempt: the name on the left and a status on the right, in
// the longest of three wordings that still leaves the name enough room.
Spans retry_row(const FileRow& row, const UiState& state, std::size_t rw,
                const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    const auto [glyph, glyph_style] = phase_glyph(row, state, caps);
    // The file's own wait wins over the cooldown of the host; with neither, 0 is shown.
    std::uint64_t secs = 0;
    if (row.retry_wait)
        secs = whole_seconds(*row.retry_wait);
    else if (cooldown_running(state))
        secs = whole_seconds(*state.scheduler.cooldown_remaining);
    // The success streak fills four dots from the left: a streak of 2 gives two full and two
    // empty, and anything above 4 still gives four.
    const std::uint64_t filled = std::min<std::uint64_t>(state.scheduler.success_streak, 4);
    std::string dots;
    for (std::uint64_t i = 0; i < 4; ++i)
        dots += i < filled ? g.dot_full : g.dot_empty;
    const std::size_t gw = display_width(glyph);
    const std::string long_text =
        fmt::format("cooldown {:02}s  ceiling {}/4  recovery {}", secs, ceiling_shown(state), dots);
    const std::string medium_text =
        fmt::format("cooldown {:02}s  {}/4  {}", secs, ceiling_shown(state), dots);
    std::string status = fmt::format("cooldown {:02}s", secs);
    // The name needs the rest after glyph, status and 4 spaces, so the long form leaves it at
    // least 14 columns and the medium form at least 10. With one-column glyphs and two-digit
    // seconds the long form is 40 wide and needs `rw` 59, the medium is 23 and needs 38; at 44 the
    // medium is chosen and the name gets 16.
    if (rw >= display_width(long_text) + gw + 18)
        status = long_text;
    else if (rw >= display_width(medium_text) + gw + 14)
        status = medium_text;
    const std::size_t sw = display_width(status);
    const std::size_t name_room = rw > gw + sw + 4 ? rw - (gw + sw + 4) : 0;
    Spans line = {styled(std::string(glyph), glyph_style), styled("  "),
                  styled(fit_text(outside(row.name, caps), name_room, g.ellipsis)), styled("  ")};
    const std::size_t used = spans_width(line);
    if (used + sw < rw)
        line.push_back(styled(std::string(rw - used - sw, ' ')));
    line.push_back(styled(status, role_style(ColourRole::Warning, caps)));
    return line;
}

Spans transfer_row(const FileRow& row, const UiState& state, std::size_t w, std::size_t rw,
                   const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    const auto [glyph, glyph_style] = phase_glyph(row, state, caps);
    const bool verifying = row.phase == FilePhase::VerifyMd5;
    // "--" stands for progress that cannot be known yet: no size, nothing shown so far and no
    // check running. Both forms are 5 columns wide, so the bar does not shift when the number
    // appears.
    const std::string pct = !row.size && !verifying && row.shown_fraction == 0
                                ? std::string("  --%")
                                : fmt::format(" {:>3}%", percent(row.shown_fraction));
    // From 80 columns on, the MD5 text is 15 wide, which equals the 11 of a padded rate or
    // "redirect" plus the 4 of the server code left out while verifying. Below 80 it is 11, like
    // the padded rate. Bars of neighbouring rows therefore line up, as long as a rate fits in 10
    // columns; a change to one text has to keep these sums.
    Span status;
    if (row.phase == FilePhase::Redirect)
        status = styled(fmt::format(" {:>10}", "redirect"), role_style(ColourRole::Link, caps));
    else if (verifying)
        status = styled(w >= 80 ? "  verifying MD5" : " verify MD5",
                        role_style(ColourRole::Success, caps));
    else
        status = styled(fmt::format(" {:>10}", format_rate(row.speed)),
                        role_style(ColourRole::Muted, caps));
    Spans code;
    if (w >= 80 && !verifying) {
        code.push_back(styled("  "));
        if (const auto label = short_host_label(row.label))
            code.push_back(styled(*label, role_style(ColourRole::Muted, caps)));
        else
            code.push_back(styled("--", role_style(ColourRole::Track, caps)));
    }
    const std::size_t cells = bar_cells(w).file;
    // The 3 counts the two spaces after the glyph and the one before the bar. At `w` 80 and `rw`
    // 76 with a one-column glyph: 11 + 5 + 4 + 1 + 16 + 3 = 40, so the name gets 36 columns.
    const std::size_t fixed = display_width(status.text) + display_width(pct) + spans_width(code) +
                              display_width(glyph) + cells + 3;
    Spans line = {
        styled(std::string(glyph), glyph_style), styled("  "),
        styled(fit_text(outside(row.name, caps), rw > fixed ? rw - fixed : 0, g.ellipsis)),
        styled(" ")};
    append(line, draw_bar(row.shown_fraction, cells, verifying, caps));
    line.push_back(styled(pct));
    line.push_back(std::move(status));
    append(line, std::move(code));
    return line;
}

std::string size_text(const std::optional<std::uint64_t>& size) {
    return size ? format_size(*size) : std::string("---");
}

// `more` is the number of files queued behind this one and is set only when this line has to stand
// for the whole queue. The name is padded to its room, which puts the size at the right edge.
Spans queue_item_line(const QueueItem& item, std::optional<std::uint64_t> more, std::size_t rw,
                      const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    const Style queue = role_style(ColourRole::Queue, caps);
    const std::string prefix = fmt::format("{}  ", g.queued);
    const std::string end =
        more ? fmt::format("{}  (+{} more)", size_text(item.size), *more) : size_text(item.size);
    const std::size_t fixed = display_width(prefix) + display_width(end) + 2;
    return {
        styled(prefix, queue),
        styled(fit_text(outside(item.name, caps), rw > fixed ? rw - fixed : 0, g.ellipsis), queue),
        styled("  "), styled(end, queue)};
}

// `count` is the number of queued files that have no line of their own.
Spans queue_tail_line(std::uint64_t count, std::size_t rw, const TerminalCaps& caps) {
    return {styled(
        truncate_to_width(fmt::format("{}  +{} more in queue", glyph_set(caps).queued, count), rw),
        role_style(ColourRole::Queue, caps))};
}

// Fills the rows from the top: running files first, or a message when there are none, then the
// queue in whatever is left. `used` is the next free row throughout.
void render_file_rows(CellBuffer& frame, Rect region, const UiState& state, std::size_t w,
                      std::size_t rw, const TerminalCaps& caps) {
    const std::size_t n = std::min<std::size_t>(region.height, slot_count(state));
    if (n == 0)
        return;
    auto row_rect = [&](std::size_t i) {
        return Rect{region.x, static_cast<std::uint16_t>(region.y + i), region.width, 1};
    };
    std::size_t used = 0;
    if (!state.rows.empty()) {
        // Running files beyond the available rows are not drawn.
        for (; used < n && used < state.rows.size(); ++used) {
            const FileRow& row = state.rows[used];
            draw_row(frame, row_rect(used),
                     row.phase == FilePhase::RetryWait ? retry_row(row, state, rw, caps)
                                                       : transfer_row(row, state, w, rw, caps));
        }
    } else if (cooldown_running(state)) {
        draw_row(frame, row_rect(0),
                 {styled(truncate_to_width(
                             fmt::format("Host cooldown {:02}s  ceiling {}/4",
                                         whole_seconds(*state.scheduler.cooldown_remaining),
                                         ceiling_shown(state)),
                             rw),
                         role_style(ColourRole::Warning, caps))});
        // The cooldown message takes one row, and the queue may still follow beneath it.
        used = 1;
    } else if ((w < 60 || state.queue.empty()) &&
               saturating_add(saturating_add(state.completed, state.skipped), state.failed) == 0) {
        draw_row(frame, row_rect(0),
                 {styled(truncate_to_width("Preparing transfers...", rw),
                         role_style(ColourRole::Muted, caps))});
        return;
    }

    if (w < 60 || used >= n || state.queue.empty())
        return;
    const std::size_t free = n - used;
    const std::size_t q = state.queue.size();
    // Three cases by free rows. If all queued files fit, each gets a row. With one row, the first
    // file is shown with the number of the others. With more, the last row is kept for the
    // remainder: 3 free rows and 10 queued files give two item rows and "+8 more in queue".
    if (q <= free) {
        for (const QueueItem& item : state.queue)
            draw_row(frame, row_rect(used++), queue_item_line(item, std::nullopt, rw, caps));
    } else if (free == 1) {
        const QueueItem& first = state.queue.front();
        const std::string text = fmt::format("{}  (+{} more)", size_text(first.size), q - 1);
        // With a one-column glyph, prefix and gap take 5 of the 13 columns, so the file is named
        // only if at least 8 columns are left for its name. The fallback counts all `q` files,
        // since none of them is named.
        if (rw < display_width(text) + 13)
            draw_row(frame, row_rect(used), queue_tail_line(q, rw, caps));
        else
            draw_row(frame, row_rect(used), queue_item_line(first, q - 1, rw, caps));
    } else {
        for (std::size_t i = 0; i + 1 < free; ++i)
            draw_row(frame, row_rect(used++),
                     queue_item_line(state.queue[i], std::nullopt, rw, caps));
        draw_row(frame, row_rect(used), queue_tail_line(q - (free - 1), rw, caps));
    }
}

// The caller must have checked that the area has at least slots + 4 rows. Rows of the area below
// the card are not drawn on.
void render_full(CellBuffer& frame, Rect area, const UiState& state, const TerminalCaps& caps) {
    const std::size_t slots = slot_count(state);
    const BoxGlyphs box = caps.ascii_only ? kAsciiBox : kRoundedBox;
    const Rect card{area.x, area.y, area.width, static_cast<std::uint16_t>(slots + 4)};
    draw_box(frame, card, box, role_style(ColourRole::Frame, caps));
    const Rect inner = box_inner(card);
    // Must come before `content` is built: an inner width under 2 would wrap when the margins are
    // subtracted.
    if (inner.width < 4 || inner.height < 2)
        return;
    // One blank column on each side between the border and the text.
    const Rect content{static_cast<std::uint16_t>(inner.x + 1), inner.y,
                       static_cast<std::uint16_t>(inner.width - 2), inner.height};
    const std::uint16_t heights[] = {1, 1, kFill};
    const std::vector<Rect> rows = split_rows(content, heights);
    const std::size_t w = area.width, rw = content.width;
    draw_row(frame, rows[0], header_line(state, w, rw, caps));
    draw_row(frame, rows[1], total_line(state, rw, bar_cells(w).total, caps));
    render_file_rows(frame, rows[2], state, w, rw, caps);
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> finished_and_total(const UiState& state) {
    // `warnings` includes the private files skipped, so these are taken out to leave the
    // mismatches. With 5 completed, 1 skipped, 3 warnings of which 2 private, and 1 failed, the
    // count is 5 + 1 + 1 + 1 = 8. The saturating forms hold at 0 or at the maximum where plain
    // arithmetic would wrap.
    const std::uint64_t finished =
        saturating_add(saturating_add(saturating_add(state.completed, state.skipped),
                                      saturating_sub(state.warnings, state.private_skipped)),
                       state.failed);
    return {finished, std::max(finished, state.file_count)};
}

std::vector<Span> draw_bar(double fraction, std::size_t cells, bool verifying,
                           const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    const GradientRamp ramp = verifying ? GradientRamp::Green : GradientRamp::Amber;
    // NaN needs its own test because clamp would let it through.
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // The bar is computed in eighths of a cell. With 10 cells and a fraction of 0.3125 that is 25
    // eighths: 3 full cells, one cell of one eighth and 6 of track. At 1.0 all 10 are full, and
    // `partial` is forced to 0 so that no eleventh cell is drawn.
    const std::uint64_t eighths = to_count(static_cast<double>(cells) * 8 * f);
    const std::size_t full = std::min<std::uint64_t>(eighths / 8, cells);
    const std::size_t partial = eighths / 8 < cells ? eighths % 8 : 0;
    Spans out;
    // Each cell is its own span because its colour depends on its position in the whole bar; a
    // cell keeps its colour while the bar grows.
    for (std::size_t i = 0; i < full; ++i)
        out.push_back(styled(std::string(g.cell_full), gradient_style(caps, i, cells, ramp)));
    std::size_t used = full;
    if (partial > 0) {
        out.push_back(
            styled(std::string(g.eighth(partial)), gradient_style(caps, full, cells, ramp)));
        ++used;
    }
    if (used < cells) {
        std::string rest;
        for (std::size_t i = used; i < cells; ++i)
            rest += g.cell_empty;
        out.push_back(styled(std::move(rest), role_style(ColourRole::Track, caps)));
    }
    return out;
}

std::optional<std::string> short_host_label(const std::optional<std::string>& host) {
    if (!host)
        return std::nullopt;
    const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::string_view text = *host;
    // Blanks are removed before the dots, so a trailing dot followed by a blank is still found.
    // The trailing dot of a fully qualified name would otherwise yield an empty last label and
    // reject the host.
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    const std::vector<std::string_view> labels = split_labels(text);
    // Compared with the last two labels of the service host, whatever their number.
    const std::vector<std::string_view> service = split_labels(kServiceHost);
    // Four labels are the minimum because something must precede the code: "us.archive.org" has
    // three and gives none. The size test on `service` protects the index size() - 2 below.
    if (labels.size() < 4 || service.size() < 2 ||
        std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty(); }))
        return std::nullopt;
    const std::size_t n = labels.size();
    // The comparison is case-sensitive, so a host with these two labels in capitals gets no code.
    if (labels[n - 1] != service.back() || labels[n - 2] != service[service.size() - 2])
        return std::nullopt;
    const std::string_view code = labels[n - 3];
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (code.size() != 2 || !letter(code[0]) || !letter(code[1]))
        return std::nullopt;
    std::string out(code);
    // Only ASCII letters get this far, so a value from 'a' upward is a lower-case letter. `out` is
    // a copy, which leaves the caller's host unchanged.
    for (char& c : out)
        c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    return out;
}

// Cutting alone would leave short names short; the padding is what keeps the columns to the right
// of the name in place from row to row.
std::string fit_text(std::string_view text, std::size_t width, std::string_view ellipsis) {
    if (width == 0)
        return {};
    return pad_to_width(truncate_middle(text, width, ellipsis), width);
}

void render_dashboard(CellBuffer& frame, Rect area, const UiState& state,
                      const TerminalCaps& caps) {
    if (area.empty())
        return;
    // The card needs a row for each slot plus header, TOTAL and two borders: 5 rows before any
    // file is known, 7 for 3 files, 8 from 4 files on. A terminal with 7 rows can thus change from
    // the card to the compact view when the file count reaches 4.
    if (area.width < 48 || slot_count(state) + 4 > area.height)
        render_compact(frame, area, state, caps);
    else
        render_full(frame, area, state, caps);
}

}  // namespace larkfetch
