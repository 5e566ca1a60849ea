/*
 * Builds the closing card of a run as styled lines from a UiState, which it leaves unchanged.
 * render_summary derives the card and inner widths once, then stacks the top edge, the outcome
 * bar, the counters, one or two rows of totals, an optional filter row and the bottom edge. The
 * row builders measure their spans and choose a layout that fits, and boxed_row then adds the
 * border. The host, the destination and the filter patterns go through outside() before they are
 * measured, so the widths match what is printed.
 */
#include "ui/render/summary.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "term/fit.hpp"
#include "ui/render/line_parts.hpp"
#include "ui/render/span_util.hpp"
#include "ui/theme/glyphs.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

using Spans = std::vector<Span>;

// counters_row reserves this many columns for the sparkline, so each spark glyph has to be one
// column wide.
constexpr std::size_t kSparkCells = 12;

// Wide enough that a sum of speed samples cannot overflow.
__extension__ using WideSum = unsigned __int128;

// Picks one outcome by rank: interrupted beats failed, failed beats warnings, and a run with none
// of these reads as complete. An interrupted run with 3 failures therefore shows no failure count
// here.
Line top_edge(const UiState& state, const TerminalCaps& caps, std::size_t card) {
    const GlyphSet& g = glyph_set(caps);
    std::string outcome;
    ColourRole role = ColourRole::Success;
    if (state.interrupted) {
        outcome = fmt::format("{} interrupted", g.mark_stop);
        role = ColourRole::Warning;
    } else if (state.failed > 0) {
        outcome = fmt::format("{} {} failed", g.mark_fail, state.failed);
        role = ColourRole::Error;
    } else if (state.warnings == 0) {
        outcome = fmt::format("{} complete", g.mark_ok);
    } else {
        outcome = fmt::format("{} {} {}", g.mark_warn, state.warnings,
                              state.warnings == 1 ? "warning" : "warnings");
        role = ColourRole::Warning;
    }
    // Cannot wrap, since render_summary passes a card of at least 16. That narrowest card leaves
    // the outcome 6 columns and, with s at 6, a title_room of 1.
    outcome = truncate_to_width(outcome, card - 10);
    const std::size_t s = display_width(outcome);

    const std::size_t title_room = card > s + 9 ? card - s - 9 : 0;
    const std::string prefix = fmt::format("larkfetch {} ", g.separator);
    const std::size_t p = display_width(prefix);
    Spans title;
    // The host joins the title only if at least one column remains after the prefix; otherwise the
    // program name stands alone, cut to the room.
    if (p < title_room) {
        title = {Span{"larkfetch", title_style(caps)},
                 Span{fmt::format(" {} ", g.separator), role_style(ColourRole::Muted, caps)},
                 Span{truncate_middle(outside(state.host, caps), title_room - p, g.ellipsis), {}}};
    } else if (s + 9 < card) {
        title = {Span{truncate_to_width("larkfetch", title_room), title_style(caps)}};
    }
    return card_top_edge(std::move(title), Span{std::move(outcome), role_bold(role, caps)}, card,
                         caps);
}

Line bar_row(const UiState& state, const TerminalCaps& caps, std::size_t inner) {
    const GlyphSet& g = glyph_set(caps);
    const std::uint64_t done = saturating_add(state.completed, state.skipped);
    // Private skips are counted in warnings as well, so taking them off leaves the checksum
    // mismatches: 5 warnings with 2 private skips give 3.
    const std::uint64_t mismatches = saturating_sub(state.warnings, state.private_skipped);
    const std::uint64_t settled = saturating_add(saturating_add(done, mismatches), state.failed);
    // Taking the larger value keeps the share at or below one when more files settle than
    // file_count announced.
    const std::uint64_t total = std::max(state.file_count, settled);
    // An empty run shows 100%, which also avoids dividing by zero. Otherwise to_count rounds to
    // the nearest whole number: 2 of 3 gives 67.
    const std::uint64_t pct =
        total == 0
            ? 100
            : std::min<std::uint64_t>(
                  to_count(static_cast<double>(done) / static_cast<double>(total) * 100), 100);
    const std::string counts = fmt::format("{}/{}  {}%", done, total, pct);
    const std::size_t c = display_width(counts);
    // Two columns stay free between the bar and the counts. With inner 60 and counts of "2/3
    // 67%", 8 columns wide, the bar gets 50 cells; when the counts leave no room it gets none.
    const std::size_t cells = inner >= c + 2 ? inner - c - 2 : 0;
    // The order of the counters matters: slot 0 is drawn on its own, and slots 1 to 4 pair up with
    // the entries of rest below.
    const CellCounts split = apportion_cells(
        {state.completed, state.skipped, mismatches, state.failed, saturating_sub(total, settled)},
        cells);

    auto repeat = [](std::string_view glyph, std::uint64_t n) {
        std::string out;
        for (std::uint64_t i = 0; i < n; ++i)
            out += glyph;
        return out;
    };
    Spans spans;
    if (split[0] > 0) {
        // In 24-bit colour each cell needs its own span, because its shade depends on its
        // position. The other levels use a single span, green at the Basic level and unstyled
        // otherwise.
        if (caps.colour_level == ColourLevel::TrueColour) {
            for (std::uint64_t i = 0; i < split[0]; ++i)
                spans.push_back(Span{std::string(g.tally_done),
                                     gradient_style(caps, i, split[0], GradientRamp::Amber)});
        } else {
            Style done_style;
            if (caps.colour_level == ColourLevel::Basic)
                done_style = Style::foreground(Colour::named(Colour::Kind::Green));
            spans.push_back(Span{repeat(g.tally_done, split[0]), done_style});
        }
    }
    const std::pair<std::string_view, ColourRole> rest[] = {
        {g.tally_skipped, ColourRole::Muted},
        {g.tally_mismatch, ColourRole::Warning},
        {g.tally_failed, ColourRole::Error},
        {g.line_horizontal, ColourRole::Track},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        if (split[i + 1] > 0)
            spans.push_back(
                Span{repeat(rest[i].first, split[i + 1]), role_style(rest[i].second, caps)});
    }
    const std::uint64_t used = split[0] + split[1] + split[2] + split[3] + split[4];
    // The padding pushes the counts to the right edge; the test keeps the unsigned subtraction
    // from wrapping when the counts alone are wider than inner.
    if (inner > used + c)
        spans.push_back(Span{std::string(inner - (used + c), ' '), {}});
    spans.push_back(Span{counts, {}});
    return boxed_row(std::move(spans), inner, caps);
}

// The run's speed history resampled into twelve cells and scaled to the largest.
Spans history_sparkline(const UiState& state, const TerminalCaps& caps) {
    const std::vector<std::uint64_t>& h = state.speed_history;
    const std::size_t n = h.size();
    std::array<std::uint64_t, kSparkCells> buckets{};
    for (std::size_t i = 0; i < kSparkCells && n > 0; ++i) {
        // With 12 samples or fewer the cells repeat them: of 3 samples, cells 0 to 3 show the
        // first, 4 to 7 the second and 8 to 11 the third.
        if (n <= kSparkCells) {
            buckets[i] = h[i * n / kSparkCells];
            continue;
        }
        // Longer histories are averaged over consecutive slices: with 30 samples, cell 0 covers
        // samples 0 and 1 and cell 1 covers 2 to 4. The clamps keep a slice from being empty, so
        // the division below has a non-zero divisor.
        const std::size_t start = i * n / kSparkCells;
        const std::size_t end = std::min(std::max(start + 1, (i + 1) * n / kSparkCells), n);
        WideSum sum = 0;
        for (std::size_t k = start; k < end; ++k)
            sum += h[k];
        buckets[i] = static_cast<std::uint64_t>(sum / (end - start));
    }
    const std::uint64_t m = *std::max_element(buckets.begin(), buckets.end());
    const GlyphSet& g = glyph_set(caps);
    Spans out;
    for (std::uint64_t v : buckets) {
        // Levels run from 0 to 7 relative to the largest cell, so half of it gives 3.5 and rounds
        // to 4. A small non-zero value can also land on level 0, where the amber colour tells it
        // from a cell without speed. An empty history leaves m at 0 and draws twelve Track cells.
        if (m > 0 && v > 0) {
            const std::size_t level = std::min<std::uint64_t>(
                to_count(static_cast<double>(v) / static_cast<double>(m) * 7), 7);
            out.push_back(Span{std::string(g.spark(level)), role_style(ColourRole::Amber, caps)});
        } else {
            out.push_back(Span{std::string(g.spark(0)), role_style(ColourRole::Track, caps)});
        }
    }
    return out;
}

Line counters_row(const UiState& state, const TerminalCaps& caps, std::uint16_t width,
                  std::size_t inner) {
    const GlyphSet& g = glyph_set(caps);
    const Style success = role_style(ColourRole::Success, caps);
    Spans counters = {Span{std::string(g.mark_ok), role_bold(ColourRole::Success, caps)},
                      Span{fmt::format(" {} ok", state.completed), success}};
    if (state.skipped > 0)
        counters.push_back(Span{fmt::format("  {} {} skip", g.mark_skip, state.skipped),
                                role_style(ColourRole::Muted, caps)});
    if (state.warnings > 0) {
        counters.push_back(Span{"  ", {}});
        counters.push_back(Span{std::string(g.mark_warn), role_bold(ColourRole::Warning, caps)});
        counters.push_back(
            Span{fmt::format(" {} warn", state.warnings), role_style(ColourRole::Warning, caps)});
    }
    if (state.failed > 0) {
        counters.push_back(Span{"  ", {}});
        counters.push_back(Span{std::string(g.mark_fail), role_bold(ColourRole::Error, caps)});
        counters.push_back(
            Span{fmt::format(" {} fail", state.failed), role_style(ColourRole::Error, caps)});
    }
    // Measured before any padding is added, because both layouts below compute their gap from it.
    const std::size_t w = spans_width(counters);
    const std::string rate = format_rate(average_speed(state));
    const std::size_t r = display_width(rate);
    const Span speed_label{"speed ", role_style(ColourRole::Muted, caps)};

    // The 10 is 6 columns for the label, 2 before the rate and a gap of at least 2. With w 5, r 8
    // and inner 60 the gap is 60 - 25 - 8 = 27. If the sparkline does not fit, the rate alone is
    // tried, and failing that the counters stand alone.
    if (width >= 64 && inner >= w + kSparkCells + r + 10) {
        counters.push_back(Span{std::string(inner - (w + kSparkCells + r) - 8, ' '), {}});
        counters.push_back(speed_label);
        for (Span& s : history_sparkline(state, caps))
            counters.push_back(std::move(s));
        counters.push_back(Span{"  ", {}});
        counters.push_back(Span{rate, {}});
    } else if (inner >= w + r + 8) {
        counters.push_back(Span{std::string(inner - 6 - w - r, ' '), {}});
        counters.push_back(speed_label);
        counters.push_back(Span{rate, {}});
    }
    return boxed_row(std::move(counters), inner, caps);
}

void stats_rows(std::vector<Line>& lines, const UiState& state, const TerminalCaps& caps,
                std::uint16_t width, std::size_t inner) {
    const GlyphSet& g = glyph_set(caps);
    // Falls back to completed_bytes when no received bytes were recorded. average_speed makes the
    // same choice, so the size and the rate describe the same bytes.
    const std::string data =
        format_size(state.transferred_bytes != 0 ? state.transferred_bytes : state.completed_bytes);
    const std::string time = format_duration(run_elapsed(state));
    const std::string peak = format_rate(state.peak_speed);
    const std::string destination = outside(state.destination, caps);
    const std::size_t d = display_width(destination);
    const Span dir_label{"dir ", role_style(ColourRole::Muted, caps)};

    auto [wide, wide_width] = stats_spans(caps, data, time, peak, "   ", true);
    // One row is enough if the path can show 12 columns, or its full width when shorter; the 7 is
    // the 4-column label plus a gap of 3. With inner 76 and wide_width 45, a longer path is cut to
    // 24 columns, while a 10-column path leaves a gap of 17.
    if (width >= 61 && inner >= wide_width + std::min<std::size_t>(d, 12) + 7) {
        const std::string cut = truncate_middle(destination, inner - wide_width - 7, g.ellipsis);
        const std::size_t gap = inner - wide_width - display_width(cut) - 4;
        wide.push_back(Span{std::string(gap, ' '), {}});
        wide.push_back(dir_label);
        wide.push_back(Span{cut, {}});
        lines.push_back(boxed_row(std::move(wide), inner, caps));
        return;
    }
    std::vector<Span> first;
    bool found = false;
    // In the two-row form the separator shrinks from three spaces to one until the totals fit.
    for (std::string_view separator : {"   ", "  ", " "}) {
        auto [spans, w] = stats_spans(caps, data, time, peak, separator, true);
        if (w <= inner) {
            first = std::move(spans);
            found = true;
            break;
        }
    }
    // Even single spaces were too wide, so the peak is dropped; boxed_row fits whatever still
    // exceeds the inner width.
    if (!found)
        first = stats_spans(caps, data, time, peak, "  ", false).first;
    lines.push_back(boxed_row(std::move(first), inner, caps));
    lines.push_back(boxed_row(
        {dir_label, Span{truncate_middle(destination, inner > 4 ? inner - 4 : 0, g.ellipsis), {}}},
        inner, caps));
}

}  // namespace

std::pair<std::vector<Span>, std::size_t> stats_spans(const TerminalCaps& caps,
                                                      std::string_view data, std::string_view time,
                                                      std::string_view peak,
                                                      std::string_view separator, bool show_peak) {
    const Style muted = role_style(ColourRole::Muted, caps);
    Spans spans = {Span{"data ", muted}, Span{std::string(data), {}},
                   Span{std::string(separator), {}}, Span{"time ", muted},
                   Span{std::string(time), {}}};
    if (show_peak) {
        spans.push_back(Span{std::string(separator), {}});
        spans.push_back(Span{"peak ", muted});
        spans.push_back(Span{std::string(peak), {}});
    }
    // Taken before the return statement moves spans away.
    const std::size_t w = spans_width(spans);
    return {std::move(spans), w};
}

std::vector<Line> render_summary(const UiState& state, const TerminalCaps& caps,
                                 std::uint16_t width) {
    if (width == 0)
        return {};
    // The floor of 16 keeps the unsigned subtractions here and in top_edge from wrapping. The raw
    // width still goes to counters_row and stats_rows, which compare it with their layout limits.
    const std::size_t card = std::max<std::size_t>(width, 16);
    const std::size_t inner = card - 4;
    const GlyphSet& g = glyph_set(caps);
    std::vector<Line> lines;
    lines.push_back(top_edge(state, caps, card));
    lines.push_back(bar_row(state, caps, inner));
    lines.push_back(counters_row(state, caps, width, inner));
    stats_rows(lines, state, caps, width, inner);
    if (state.filter && !state.filter->patterns.empty()) {
        std::vector<std::string> patterns;
        for (const std::string& p : state.filter->patterns)
            patterns.push_back(outside(p, caps));
        const std::string text = fmt::format("{} ({} of {})", fmt::join(patterns, ", "),
                                             state.filter->matched, state.filter->total);
        lines.push_back(
            boxed_row({Span{"filter: ", role_style(ColourRole::Muted, caps)},
                       Span{truncate_middle(text, inner > 8 ? inner - 8 : 0, g.ellipsis), {}}},
                      inner, caps));
    }
    // Two corners and card - 2 rule glyphs add up to the card's width.
    std::string bottom(g.corner_bottom_left);
    for (std::size_t i = 0; i < card - 2; ++i)
        bottom += g.line_horizontal;
    bottom += g.corner_bottom_right;
    lines.push_back(Line{{Span{std::move(bottom), role_style(ColourRole::Frame, caps)}}});
    return lines;
}

}  // namespace larkfetch
