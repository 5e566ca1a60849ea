/*
 * Draws the framed card at the head of a file listing and supplies the counts and the extension
 * rule behind it. render_listing_card counts the files once and passes the result to the title
 * border, the share bar and the statistics, so they agree. Each part works out its columns from
 * the same card width, cutting or dropping text until its row fits, because the right edge lines
 * up only when each row has the full width. Sums saturate instead of wrapping, and files of
 * unknown size are counted but add no bytes.
 */
#include "ui/list/listing_card.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "term/display.hpp"
#include "term/fit.hpp"
#include "ui/render/line_parts.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/ascii.hpp"
#include "utils/format.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

// The known bytes of one extension; files of unknown or zero size do not contribute, so the sum is
// above zero.
struct ExtensionShare {
    std::string extension;
    std::uint64_t bytes = 0;
};

// Bytes descending, then the extension bytewise (std::string's order is exactly that).
std::vector<ExtensionShare> extension_shares(const std::vector<XmlFile>& files) {
    std::map<std::string, std::uint64_t> bytes;
    for (const XmlFile& f : files)
        if (f.size && *f.size > 0) {
            // Extensions arrive in lower case, so "A.PDF" and "b.pdf" share a sum. Names without
            // one go under "other".
            auto& sum = bytes[file_extension(f.name).value_or("other")];
            sum = saturating_add(sum, *f.size);
        }
    std::vector<ExtensionShare> shares;
    for (auto& [ext, b] : bytes)
        shares.push_back({ext, b});
    // The comparison looks at bytes alone. Ties come out by extension because the map is already
    // in that order and the sort is stable.
    std::stable_sort(
        shares.begin(), shares.end(),
        [](const ExtensionShare& a, const ExtensionShare& b) { return a.bytes > b.bytes; });
    return shares;
}

std::string_view file_word(std::uint64_t n) {
    return n == 1 ? "file" : "files";
}

// Fixed parts take 8 columns: 3 at each end and a space on both sides of the line between title
// and summary. The summary is fitted first, then the title, and the line fills the rest.
Line top_border(std::string_view identifier, const ListingCounts& counts, const TerminalCaps& caps,
                std::size_t card) {
    const GlyphSet& g = glyph_set(caps);
    const Style frame = role_style(ColourRole::Frame, caps);
    const Style muted = role_style(ColourRole::Muted, caps);

    std::string summary =
        fmt::format("{} {} {} {}", counts.count, file_word(counts.count), g.separator,
                    counts.any_size_known ? format_size(counts.known_bytes) : "unknown size");
    // The size is dropped when the summary would crowd the border. The cut at card - 10 leaves
    // room for the 8 fixed columns, one of title and one of line: a 16-column card turns "12
    // files" into "12 fil".
    if (display_width(summary) > saturating_sub(card, 14))
        summary = truncate_to_width(fmt::format("{} {}", counts.count, file_word(counts.count)),
                                    saturating_sub(card, 10));
    const std::size_t s = display_width(summary);

    // One column more than the fixed 8 is held back for the line. With a card of 60 and a summary
    // of 16, the title gets 35 columns, and a title that uses them all leaves 60 - (16 + 35 + 8) =
    // 1.
    const std::size_t budget = saturating_sub(card, s + 9);
    const std::string sep = fmt::format(" {} ", g.separator);
    const std::size_t title_prefix = display_width("larkfetch") + display_width(sep);
    std::vector<Span> title;
    // The identifier appears only if at least one column remains for it; otherwise the program
    // name stands alone, cut if need be.
    if (budget > title_prefix) {
        title = {Span{"larkfetch", title_style(caps)}, Span{sep, muted},
                 Span{truncate_middle(identifier, budget - title_prefix, g.ellipsis), {}}};
    } else {
        title = {Span{truncate_to_width("larkfetch", budget), title_style(caps)}};
    }
    std::size_t tw = 0;
    for (const Span& sp : title)
        tw += display_width(sp.text);

    Line line{{Span{fmt::format("{}{} ", g.corner_top_left, g.line_horizontal), frame}}};
    for (Span& sp : title)
        line.spans.push_back(std::move(sp));
    line.spans.push_back(Span{" ", {}});
    line.spans.push_back(Span{
        repeat_glyph(g.line_horizontal, std::max<std::size_t>(saturating_sub(card, s + tw + 8), 1)),
        frame});
    line.spans.push_back(Span{" ", {}});
    line.spans.push_back(Span{std::move(summary), bold_style(caps)});
    line.spans.push_back(Span{fmt::format(" {}{}", g.line_horizontal, g.corner_top_right), frame});
    return line;
}

// The total must not be zero; share_line calls this only with shares above zero. Each share is
// rounded separately, so two may pass 100 together: 5 and 3 of 8 bytes give 63% and 38%.
int percent_of(std::uint64_t part, std::uint64_t total) {
    const double p = std::round(static_cast<double>(part) / static_cast<double>(total) * 100.0);
    return static_cast<int>(std::clamp(p, 0.0, 100.0));
}

// Shows the two largest extensions and everything else as three stretches of a bar, with a label
// at the right. Label width is settled first, since the bar gets what is left.
Line share_line(const std::vector<XmlFile>& files, const ListingCounts& counts,
                const TerminalCaps& caps, std::size_t inner) {
    const GlyphSet& g = glyph_set(caps);
    const Style muted = role_style(ColourRole::Muted, caps);
    const std::vector<ExtensionShare> shares = extension_shares(files);
    std::vector<Span> content;

    // No share means that no file has a known size above zero. The label tells unknown sizes from
    // a true total of nothing, and a plain line replaces the bar when at least one column is free
    // for it.
    if (shares.empty()) {
        const std::string label =
            truncate_to_width(counts.unknown_count > 0 ? "unknown sizes" : "0B", inner);
        const std::size_t l = display_width(label);
        if (inner > l + 2) {
            content.push_back(Span{repeat_glyph(g.line_horizontal, inner - l - 2),
                                   role_style(ColourRole::Track, caps)});
            content.push_back(Span{"  ", {}});
        }
        content.push_back(Span{label, muted});
        return boxed_row(std::move(content), inner, caps);
    }

    std::uint64_t total = 0;
    for (const ExtensionShare& s : shares)
        total = saturating_add(total, s.bytes);
    // Extensions come from the metadata's names.
    auto ext = [&](std::size_t i) { return display_safe(shares[i].extension, caps.ascii_only); };
    const std::string first = fmt::format("{} {}%", ext(0), percent_of(shares[0].bytes, total));
    const std::string long_label = shares.size() == 1
                                       ? first
                                       : fmt::format("{} {} {} {}%", first, g.separator, ext(1),
                                                     percent_of(shares[1].bytes, total));
    std::string label;
    // Two of the extra columns are the gap before the label, so the long label is used only if 8
    // bar cells remain and the short one only if 4 do. On a narrower row the label is cut and may
    // take the whole row.
    if (inner >= display_width(long_label) + 10)
        label = long_label;
    else if (inner >= display_width(first) + 6)
        label = first;
    else
        label = truncate_to_width(first, inner);
    const std::size_t l = display_width(label);

    const std::uint64_t cells = saturating_sub(inner, l + 2);
    std::uint64_t rest = 0;
    // From the third extension on, all shares merge into one stretch.
    for (std::size_t i = 2; i < shares.size(); ++i)
        rest = saturating_add(rest, shares[i].bytes);
    // Starts at zero because a label that fills the row leaves no cells and the split below is
    // skipped.
    CellCounts k{};
    if (cells > 0)
        k = apportion_cells({shares[0].bytes, shares.size() > 1 ? shares[1].bytes : 0, rest, 0, 0},
                            cells);

    content = gradient_cells(g.share_first, k[0], GradientRamp::Amber, caps);
    if (k[1] > 0)
        content.push_back(
            Span{repeat_glyph(g.share_second, k[1]), role_style(ColourRole::Link, caps)});
    if (k[2] > 0)
        content.push_back(Span{repeat_glyph(g.share_rest, k[2]), muted});
    // The gap is made here from whatever the bar leaves free: with inner 40 and a label of 20
    // there are 18 cells, and a full bar leaves 2 spaces.
    const std::size_t bar = k[0] + k[1] + k[2];
    if (bar + l < inner)
        content.push_back(Span{std::string(inner - l - bar, ' '), {}});
    content.push_back(Span{label, muted});
    return boxed_row(std::move(content), inner, caps);
}

// Puts the statistics and the filter on one row if both fit, else on two. The filter text goes
// through display_safe before it is measured, so the widths belong to the text that is printed.
void stats_and_filter(std::vector<Line>& lines, const ListingCounts& counts,
                      const std::optional<FilterSummary>& filter, const TerminalCaps& caps,
                      std::size_t card, std::size_t inner) {
    const Style muted = role_style(ColourRole::Muted, caps);
    const std::string text =
        display_safe(filter ? filter_line(*filter) : std::string("filter: all"), caps.ascii_only);
    constexpr std::string_view kPrefix = "filter: ";
    // The prefix is split off so that it can stay muted while the value has its own style.
    const std::string value = text.starts_with(kPrefix) ? text.substr(kPrefix.size()) : text;
    const Style value_style = filter && !filter->patterns.empty() ? Style{} : muted;
    const std::string_view ellipsis = glyph_set(caps).ellipsis;

    // Wide gaps are tried first; if the filter text would not fit beside them, the line is rebuilt
    // with narrower ones and measured again.
    auto [stats, sw] = listing_stats_line(counts, "   ", caps);
    if (sw + display_width(text) + 2 > inner)
        std::tie(stats, sw) = listing_stats_line(counts, "  ", caps);

    const std::size_t vw = display_width(value);
    // The 10 added columns are the 8 of "filter: " and a gap of 2. A long value may be cut, but
    // sharing the row requires room for 10 columns of it, or for all of a shorter one.
    if (card >= 48 && sw + std::min<std::size_t>(vw, 10) + 10 <= inner) {
        const std::string cut = truncate_middle(value, saturating_sub(inner, sw + 10), ellipsis);
        // Pushes the filter to the right edge. With inner 76 and statistics of 40, "*.pdf" gets 76
        // - (5 + 40 + 8) = 23 spaces; a value cut to its limit of 26 still gets 2.
        const std::size_t pad = saturating_sub(inner, display_width(cut) + sw + 8);
        stats.push_back(Span{std::string(pad, ' '), {}});
        stats.push_back(Span{std::string(kPrefix), muted});
        stats.push_back(Span{cut, value_style});
        lines.push_back(boxed_row(std::move(stats), inner, caps));
        return;
    }
    // Too wide even alone, the statistics become one string with shorter words, because a single
    // string can be cut at any column while a row of spans cannot.
    if (sw > inner) {
        std::string joined = fmt::format("known {}", format_size(counts.known_bytes));
        if (counts.unknown_count > 0)
            joined += fmt::format("  {} unk", counts.unknown_count);
        if (counts.private_count > 0)
            joined += fmt::format("  {} priv", counts.private_count);
        stats = {Span{truncate_to_width(joined, inner), muted}};
    }
    lines.push_back(boxed_row(std::move(stats), inner, caps));
    lines.push_back(
        boxed_row({Span{std::string(kPrefix), muted},
                   Span{truncate_middle(value, saturating_sub(inner, 8), ellipsis), value_style}},
                  inner, caps));
}

}  // namespace

// Directories are removed before the dot is searched, so "v1.2/readme" has no extension. Only the
// last dot counts: "a.tar.gz" gives "gz". A leading dot, as in ".cue", or a final one gives none.
std::optional<std::string> file_extension(std::string_view name) {
    while (name.starts_with('/'))
        name.remove_prefix(1);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return std::nullopt;
    return ascii_lower(name.substr(dot + 1));
}

ListingCounts listing_counts(const std::vector<XmlFile>& files) {
    ListingCounts c;
    c.count = files.size();
    bool any = false;
    for (const XmlFile& f : files) {
        if (f.size) {
            any = true;
            c.known_bytes = saturating_add(c.known_bytes, *f.size);
        } else {
            ++c.unknown_count;
        }
        if (is_private(f))
            ++c.private_count;
    }
    // An empty list counts as known, so its border shows a size of zero bytes and not "unknown
    // size".
    c.any_size_known = files.empty() || any;
    return c;
}

// Returns the width along with the spans because stats_and_filter chooses its layout by it; text
// added here must be added to both. Groups with a count of zero are left out.
std::pair<std::vector<Span>, std::size_t> listing_stats_line(const ListingCounts& counts,
                                                             std::string_view separator,
                                                             const TerminalCaps& caps) {
    const Style muted = role_style(ColourRole::Muted, caps);
    const std::string size = format_size(counts.known_bytes);
    std::vector<Span> spans{Span{"known ", muted}, Span{size, {}}};
    std::size_t width = 6 + display_width(size);
    // The separator goes in front of each group, so none trails at the end. Two private files
    // after three spaces add 3 + 1 + 8 = 12 columns.
    auto group = [&](std::uint64_t n, std::string trailing, Style count_style) {
        const std::string number = std::to_string(n);
        width += display_width(separator) + number.size() + display_width(trailing);
        spans.push_back(Span{std::string(separator), {}});
        spans.push_back(Span{number, count_style});
        spans.push_back(Span{std::move(trailing), muted});
    };
    if (counts.unknown_count > 0)
        group(counts.unknown_count, counts.unknown_count == 1 ? " unknown size" : " unknown sizes",
              {});
    if (counts.private_count > 0) {
        group(counts.private_count, " private", with_bold(warning_style(caps), caps));
    }
    return {std::move(spans), width};
}

// The identifier is printed as given, so the caller must make it fit for display first. The result
// has four lines, or five when the filter needs its own row, and none for width 0.
std::vector<Line> render_listing_card(std::string_view identifier,
                                      const std::vector<XmlFile>& files,
                                      const std::optional<FilterSummary>& filter,
                                      const TerminalCaps& caps, std::uint16_t width) {
    if (width == 0)
        return {};
    // Below 16 columns the card stops shrinking and is wider than the terminal. This floor also
    // keeps `inner` at 12 or more, so the subtractions here cannot wrap.
    const std::size_t card = std::max<std::size_t>(width, 16);
    const std::size_t inner = card - 4;
    const ListingCounts counts = listing_counts(files);
    const GlyphSet& g = glyph_set(caps);

    std::vector<Line> lines;
    lines.push_back(top_border(identifier, counts, caps, card));
    lines.push_back(share_line(files, counts, caps, inner));
    stats_and_filter(lines, counts, filter, caps, card, inner);
    lines.push_back(
        Line{{Span{fmt::format("{}{}{}", g.corner_bottom_left,
                               repeat_glyph(g.line_horizontal, card - 2), g.corner_bottom_right),
                   role_style(ColourRole::Frame, caps)}}});
    return lines;
}

}  // namespace larkfetch
