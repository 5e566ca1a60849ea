/*
 * Builds the pieces that cards and issue lists are drawn from: framed edges and rows, section
 * headers, gradient runs, small gauges and the split of a bar's cells among counters. The
 * functions keep no state; they take their glyphs and styles from the terminal caps and return
 * spans or lines, except section_header_line, which appends to the caller's vector. Layout is
 * counted in display columns, not bytes, and frame arithmetic takes each border glyph as one
 * column.
 */
#include "ui/render/line_parts.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "term/fit.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"

namespace larkfetch {

namespace {

std::size_t saturating_sub(std::size_t a, std::size_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

// Measures columns, not bytes, so multi-byte glyphs do not upset the padding computed from it.
std::size_t spans_width(const std::vector<Span>& spans) {
    std::size_t w = 0;
    for (const Span& s : spans)
        w += display_width(s.text);
    return w;
}

std::string repeat_glyph(std::string_view glyph, std::size_t count) {
    std::string out;
    out.reserve(glyph.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += glyph;
    return out;
}

// The rule between title and verdict stretches to make the edge `card` columns wide. If the two
// are too long, the rule disappears and the line comes out wider than the card, since nothing is
// cut here.
Line card_top_edge(std::vector<Span> title, Span verdict, std::size_t card,
                   const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    const Style frame = role_style(ColourRole::Frame, caps);
    // The 8 is the fixed part: corner, line and space on the left, a space on either side of the
    // rule, then space, line and corner. A title of 20 and a verdict of 10 use 38, so a card of 60
    // gets 22 rule cells. This must be measured before the spans are moved away.
    const std::size_t used = spans_width(title) + display_width(verdict.text) + 8;
    Line line{{Span{fmt::format("{}{} ", g.corner_top_left, g.line_horizontal), frame}}};
    for (Span& span : title)
        line.spans.push_back(std::move(span));
    line.spans.push_back(Span{" ", {}});
    if (used < card)
        line.spans.push_back(Span{repeat_glyph(g.line_horizontal, card - used), frame});
    line.spans.push_back(Span{" ", {}});
    line.spans.push_back(std::move(verdict));
    line.spans.push_back(Span{fmt::format(" {}{}", g.line_horizontal, g.corner_top_right), frame});
    return line;
}

// True colour needs one span per cell because each has its own shade; at lower levels one span
// carries the whole run in the style of cell 0. A count of 0 gives no spans.
std::vector<Span> gradient_cells(std::string_view glyph, std::uint64_t count, GradientRamp ramp,
                                 const TerminalCaps& caps) {
    std::vector<Span> spans;
    if (caps.colour_level == ColourLevel::TrueColour) {
        for (std::uint64_t j = 0; j < count; ++j)
            spans.push_back(Span{std::string(glyph), gradient_style(caps, j, count, ramp)});
    } else if (count > 0) {
        spans.push_back(Span{repeat_glyph(glyph, count), gradient_style(caps, 0, count, ramp)});
    }
    return spans;
}

// The result is inner_width + 4 columns: a border and a space on each side. Content is cut or
// padded to the inner width, which keeps the right border in line from row to row.
Line boxed_row(std::vector<Span> spans, std::size_t inner_width, const TerminalCaps& caps) {
    const Style frame = role_style(ColourRole::Frame, caps);
    const std::string_view border = glyph_set(caps).line_vertical;
    Line row{{Span{std::string(border), frame}, Span{" ", {}}}};
    // The card keeps its shape even when a cut leaves nothing of the span that overflowed.
    Line inner = truncate_line(Line{std::move(spans)}, inner_width, EmptyCut::Keep);
    const std::size_t used = spans_width(inner.spans);
    for (Span& s : inner.spans)
        row.spans.push_back(std::move(s));
    if (used < inner_width)
        row.spans.push_back(Span{std::string(inner_width - used, ' '), {}});
    row.spans.push_back(Span{" ", {}});
    row.spans.push_back(Span{std::string(border), frame});
    return row;
}

// Puts the hint after the label if everything fits, otherwise on a second line under the bar. With
// one-column glyphs, a 19-column label and a 31-column hint need 4 + 19 + 3 + 31 = 57 columns to
// share a line.
void section_header_line(std::vector<Line>& lines, std::string_view bar, const Style& bar_style,
                         std::string_view mark, std::string label,
                         std::optional<std::string_view> hint, std::uint16_t width,
                         const TerminalCaps& caps) {
    const std::size_t fixed = display_width(bar) + display_width(mark) + 2;
    // Takes just the colour of the bar, not its other attributes.
    Style mark_style = Style::foreground(bar_style.fg);
    if (caps.colour_level != ColourLevel::None)
        mark_style.bold();
    const Style muted = role_style(ColourRole::Muted, caps);
    auto head = [&](std::string label_text) {
        return Line{{Span{std::string(bar), bar_style}, Span{" ", {}},
                     Span{std::string(mark), mark_style}, Span{" ", {}},
                     Span{std::move(label_text), bold_style(caps)}}};
    };

    if (hint) {
        const std::string separator = fmt::format(" {} ", glyph_set(caps).separator);
        if (width >=
            fixed + display_width(label) + display_width(separator) + display_width(*hint)) {
            // The label is moved only on this path, which returns, so it is still intact for the
            // cut below.
            Line line = head(std::move(label));
            line.spans.push_back(Span{separator, muted});
            line.spans.push_back(Span{std::string(*hint), muted});
            lines.push_back(std::move(line));
            return;
        }
    }
    lines.push_back(head(truncate_to_width(label, saturating_sub(width, fixed))));
    if (hint) {
        const std::string indent = width >= 48 ? "   " : " ";
        const std::size_t room = saturating_sub(width, display_width(bar) + indent.size());
        lines.push_back(Line{{Span{std::string(bar), bar_style}, Span{indent, {}},
                              Span{truncate_to_width(*hint, room), muted}}});
    }
}

// Splits `cells` among five counters in proportion, so that the shares add up to exactly `cells`
// and a counter above 0 gets at least one cell while there are enough to go round. Counters {1, 1,
// 1, 0, 97} over 10 cells first give {1, 1, 1, 0, 9}, two too many, and end as {1, 1, 1, 0, 7}.
CellCounts apportion_cells(const CellCounts& counters, std::uint64_t cells) {
    CellCounts out{};
    if (cells == 0)
        return out;
    // Counters can be byte counts: add them in floating point, where they cannot wrap.
    const long double sum = std::accumulate(counters.begin(), counters.end(), 0.0L,
                                            [](long double a, std::uint64_t c) { return a + c; });
    // With nothing counted, the last slot takes the whole bar. Returning here also prevents a
    // division by 0 and guarantees that `order` below is not empty.
    if (sum == 0) {
        out[4] = cells;
        return out;
    }

    std::array<long double, 5> remainder{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (counters[i] == 0)
            continue;
        const long double exact = static_cast<long double>(counters[i]) * cells / sum;
        const long double whole = std::floor(exact);
        // The lower bound is the at-least-one rule. The clamp needs cells to be 1 or more, which
        // the early return ensures.
        out[i] = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(whole), 1, cells);
        remainder[i] = exact - whole;
    }
    auto total = [&] { return std::accumulate(out.begin(), out.end(), std::uint64_t{0}); };

    // Too many (the at-least-one rule): take from the largest share, the later one among
    // equals, and from a one-cell share only when no share has two.
    for (std::uint64_t t = total(); t > cells; --t) {
        std::size_t pick = out.size();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] >= 2 && (pick == out.size() || out[i] >= out[pick]))
                pick = i;
        }
        // Reached when there are more non-zero counters than cells. The last one-cell share gives
        // way: {1, 1, 1, 0, 0} over 2 cells ends as {1, 1, 0, 0, 0}.
        if (pick == out.size()) {
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (out[i] == 1)
                    pick = i;
            }
        }
        --out[pick];
    }

    // Too few: hand the missing cells out by largest remainder, then largest counter, then
    // index, going round again when every share has had one.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (counters[i] != 0)
            order.push_back(i);
    }
    // Equal entries return false both ways, and the stable sort then leaves them in index order.
    // Three equal counters over 10 cells get 3 each, and the first takes the tenth.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (remainder[a] > remainder[b])
            return true;
        if (remainder[a] < remainder[b])
            return false;
        return counters[a] > counters[b];
    });
    for (std::uint64_t t = total(), next = 0; t < cells; ++t, ++next)
        ++out[order[next % order.size()]];
    return out;
}

// Warning and error gauges have one flat style, so index and count matter only for the green and
// amber ramps.
Style gauge_cell_style(GaugeKind kind, const TerminalCaps& caps, std::size_t index,
                       std::size_t count) {
    switch (kind) {
        case GaugeKind::Green:
            return gradient_style(caps, index, count, GradientRamp::Green);
        case GaugeKind::Warning:
            return warning_style(caps);
        case GaugeKind::Error:
            return error_style(caps);
        case GaugeKind::Amber:
            break;
    }
    return gradient_style(caps, index, count, GradientRamp::Amber);
}

// The result fills eight columns whether or not there is a value, so columns after it stay
// aligned.
std::vector<Span> mini_gauge(bool known, double fraction, GaugeKind kind,
                             const TerminalCaps& caps) {
    constexpr std::size_t kCells = 8;
    const GlyphSet& glyphs = glyph_set(caps);
    std::uint64_t units = 0;
    // Eight cells of eight eighths make 64 units. A fraction of 0.3 is 19.2, rounded to 19: two
    // full cells, one of three eighths and five blanks. Unknown, negative, NaN and infinite values
    // stay at 0 units, as does a fraction too small to round up to one, and show the placeholder.
    if (known && std::isfinite(fraction) && fraction > 0)
        units = static_cast<std::uint64_t>(std::round(std::min(fraction, 1.0) * 64));
    if (units == 0)
        return {Span{std::string(glyphs.placeholder), role_style(ColourRole::Muted, caps)},
                Span{std::string(kCells - 1, ' '), {}}};

    std::vector<Span> out;
    const std::size_t full = std::min<std::size_t>(units / 8, kCells);
    const std::size_t eighths = std::min<std::uint64_t>(units, 64) % 8;
    for (std::size_t i = 0; i < full; ++i)
        out.push_back(Span{std::string(glyphs.cell_full), gauge_cell_style(kind, caps, i, kCells)});
    std::size_t used = full;
    if (eighths > 0) {
        // A partial cell implies fewer than 64 units, so its index is at most 7 and the gauge
        // cannot grow to a ninth cell.
        out.push_back(
            Span{std::string(glyphs.eighth(eighths)), gauge_cell_style(kind, caps, full, kCells)});
        ++used;
    }
    if (used < kCells)
        out.push_back(Span{std::string(kCells - used, ' '), {}});
    return out;
}

std::string filter_line(const FilterSummary& summary) {
    if (summary.patterns.empty())
        return "filter: all";
    return fmt::format("filter: {} ({} of {})", fmt::join(summary.patterns, ", "), summary.matched,
                       summary.total);
}

// Leading slashes are dropped first, so "/a/b//c.txt" gives "a/b" and "c.txt". Both parts are
// views into `path` and are valid only as long as its text is.
std::pair<std::string_view, std::string_view> split_dir_leaf(std::string_view path) {
    const std::size_t start = path.find_first_not_of('/');
    const std::string_view rest = start == std::string_view::npos ? "" : path.substr(start);
    const std::size_t slash = rest.rfind('/');
    // A path without a folder, or one ending in a slash, is returned whole as the leaf: "a/b/"
    // gives no folder and "a/b/". An empty path or one of slashes alone gives two empty parts.
    if (slash == std::string_view::npos || slash + 1 == rest.size())
        return {std::string_view(), rest};
    std::string_view folder = rest.substr(0, slash);
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    return {folder, rest.substr(slash + 1)};
}

}  // namespace larkfetch
