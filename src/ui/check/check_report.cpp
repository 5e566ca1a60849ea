/*
 * Builds the closing report of a check as styled lines: a framed card with the verdict, progress
 * bar, counts and filter, then detail on the files below it. The counts are taken once from the
 * report and passed to the bar and the counts row, so both show the same numbers. The frame's
 * outer width and the content width inside it are also settled once, and the card's rows fit their
 * text to them. Below the card, a small check lists its results sorted by folder, which the
 * grouping under headings depends on; a large one shows its issue sections instead. Nothing is
 * kept between calls, and escape sequences appear only when the finished lines are turned into
 * text.
 */
#include "ui/check/check_report.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "term/display.hpp"
#include "term/fit.hpp"
#include "ui/check/issue_sections.hpp"
#include "ui/list/list_view.hpp"
#include "ui/render/line_parts.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kReminder = "Run the command again to verify remaining files.";

// The numbers the bar and the counts row share. `remaining` is what `shown_total` leaves after ok,
// warn and fail, so the four counts fill the bar between them.
struct Tally {
    std::uint64_t ok, warn, fail, shown_total, remaining;
    int percent;
};

// Good files come from the summary; warned and failed ones are counted from the results.
Tally tally_of(const CheckReport& report) {
    Tally t{};
    t.ok = report.summary.ok;
    t.warn = count_warned_checks(report.results);
    t.fail = count_failed_checks(report.results);
    const std::uint64_t done = saturating_add(saturating_add(t.ok, t.warn), t.fail);
    // The total is raised to the files already done when the report gives a smaller one, so the
    // unsigned subtraction below cannot wrap. With a total of 5 and 7 done, it shows 7 and 0
    // remaining.
    t.shown_total = std::max(report.total, done);
    t.remaining = t.shown_total - done;
    // An empty check counts as complete, which also keeps the division away from a total of zero.
    t.percent = 100;
    if (t.shown_total > 0) {
        // Only good files count towards the percentage, not warned or failed ones: 2 ok of 3 gives
        // 66.67, shown as 67.
        const double p =
            std::round(static_cast<double>(t.ok) * 100.0 / static_cast<double>(t.shown_total));
        t.percent = static_cast<int>(std::clamp(p, 0.0, 100.0));
    }
    return t;
}

// The frame's top edge, with the title on it and the verdict as its second label. The verdict is
// sized first and the title gets what is left, losing the item label first, then "check", then
// letters of the program name.
Line top_border(std::string_view item_label, const CheckReport& report, const TerminalCaps& caps,
                std::size_t card) {
    const GlyphSet& g = glyph_set(caps);
    const Style muted = role_style(ColourRole::Muted, caps);
    const std::size_t issues = report.summary.failed.size();

    std::string verdict;
    Style verdict_style;
    // An interruption outranks the issues found so far: the verdict then says nothing of them, and
    // the counts row still does.
    if (report.summary.interrupted) {
        verdict = fmt::format("{} interrupted", g.mark_stop);
        verdict_style = warning_style(caps);
    } else if (issues == 0) {
        verdict = fmt::format("{} verified", g.mark_ok);
        verdict_style = role_style(ColourRole::Success, caps);
    } else {
        // The number covers the files in the summary's failed list, while the mark and colour
        // depend on whether a result really failed; with warnings alone they stay at warning
        // level.
        const bool failed = count_failed_checks(report.results) > 0;
        verdict = fmt::format("{} {} {}", failed ? g.mark_fail : g.mark_warn, issues,
                              issues == 1 ? "issue" : "issues");
        verdict_style = failed ? error_style(caps) : warning_style(caps);
    }
    // Cutting the verdict to card - 10 leaves the title at least one column, since the next step
    // takes v + 9 from the card. At 60 columns a verdict 10 wide leaves 60 - 19 = 41.
    verdict = truncate_to_width(verdict, saturating_sub(card, 10));
    const std::size_t v = display_width(verdict);
    const std::size_t room = saturating_sub(card, v + 9);

    const std::string sep = fmt::format(" {} ", g.separator);
    const std::string full = fmt::format("larkfetch{}check{}", sep, sep);
    const std::string compact = fmt::format("larkfetch{}check", sep);
    std::vector<Span> title;
    // Strictly greater, so that the item label gets at least one column. With a one-column
    // separator the fixed part is 20 wide, and a room of 41 leaves 21 for the label.
    if (room > display_width(full)) {
        title = {Span{"larkfetch", title_style(caps)}, Span{sep, muted}, Span{"check", muted},
                 Span{sep, muted},
                 Span{truncate_middle(item_label, room - display_width(full), g.ellipsis), {}}};
    } else if (room >= display_width(compact)) {
        title = {Span{"larkfetch", title_style(caps)}, Span{sep + "check", muted}};
    } else if (room > 0) {
        title = {Span{truncate_to_width("larkfetch", room), title_style(caps)}};
    }
    return card_top_edge(std::move(title), Span{std::move(verdict), with_bold(verdict_style, caps)},
                         card, caps);
}

// The bar on the left and "ok/total  percent" at the right end of the row.
Line progress_row(const Tally& t, const TerminalCaps& caps, std::size_t inner) {
    const GlyphSet& g = glyph_set(caps);
    const std::string text = fmt::format("{}/{}  {}%", t.ok, t.shown_total, t.percent);
    // Two columns are held back as a gap between bar and text. With an inner width of 56 and "3/4
    // 75%", 8 wide, the bar gets 46 cells.
    const std::size_t cells = saturating_sub(inner, display_width(text) + 2);
    // The second share is passed as zero and not drawn, so the cells come from indexes 0, 2, 3 and
    // 4; keep this order in step with the spans below.
    const CellCounts k = apportion_cells({t.ok, 0, t.warn, t.fail, t.remaining}, cells);
    std::vector<Span> spans = gradient_cells(g.tally_done, k[0], GradientRamp::Green, caps);
    if (k[2] > 0)
        spans.push_back(Span{repeat_glyph(g.tally_mismatch, k[2]), warning_style(caps)});
    if (k[3] > 0)
        spans.push_back(Span{repeat_glyph(g.tally_failed, k[3]), error_style(caps)});
    if (k[4] > 0)
        spans.push_back(
            Span{repeat_glyph(g.cell_empty, k[4]), role_style(ColourRole::Track, caps)});
    // The padding is worked out from the width really drawn, not from the cells asked for, so the
    // text stays at the right end even when the bar comes out shorter.
    const std::size_t used = spans_width(spans);
    const std::size_t text_at = saturating_sub(inner, display_width(text));
    if (used < text_at)
        spans.push_back(Span{std::string(text_at - used, ' '), {}});
    spans.push_back(Span{text, {}});
    return boxed_row(std::move(spans), inner, caps);
}

// Counts on the left, size and time on the right. Warn and fail appear only when they are not
// zero, while ok is shown even at zero.
Line counts_row(const Tally& t, const CheckReport& report, const TerminalCaps& caps,
                std::size_t inner) {
    const GlyphSet& g = glyph_set(caps);
    const Style success = role_style(ColourRole::Success, caps);
    const Style warning = warning_style(caps);
    const Style error = error_style(caps);
    std::vector<Span> spans{Span{std::string(g.mark_ok), with_bold(success, caps)},
                            Span{fmt::format(" {} ok", t.ok), success}};
    if (t.warn > 0) {
        spans.push_back(Span{"  ", {}});
        spans.push_back(Span{std::string(g.mark_warn), with_bold(warning, caps)});
        spans.push_back(Span{fmt::format(" {} warn", t.warn), warning});
    }
    if (t.fail > 0) {
        spans.push_back(Span{"  ", {}});
        spans.push_back(Span{std::string(g.mark_fail), with_bold(error, caps)});
        spans.push_back(Span{fmt::format(" {} fail", t.fail), error});
    }
    const std::size_t c = spans_width(spans);

    const std::string sep = fmt::format(" {} ", g.separator);
    const std::string size = format_size(report.hashed_bytes);
    const std::string time = format_duration(report.elapsed);
    const double seconds = std::chrono::duration<double>(report.elapsed).count();
    // The right-hand texts from widest to narrowest; the loop below takes the first that fits, so
    // their order matters.
    std::vector<std::pair<bool, std::string>> candidates;  // (starts with "hashed ", rest)
    // A rate needs both bytes and elapsed time; the check also prevents a division by zero.
    if (report.hashed_bytes > 0 && seconds > 0)
        candidates.emplace_back(
            true, fmt::format("{}{}{}{}{}", size, sep, time, sep,
                              format_rate(static_cast<double>(report.hashed_bytes) / seconds)));
    candidates.emplace_back(true, fmt::format("{}{}{}", size, sep, time));
    candidates.emplace_back(false, fmt::format("{}{}{}", size, sep, time));
    for (auto& [hashed, rest] : candidates) {
        // The 7 is the width of "hashed ", which is kept out of `rest` because it has a style of
        // its own.
        const std::size_t x = display_width(rest) + (hashed ? 7 : 0);
        // At least two blank columns must separate the two sides. With an inner width of 56,
        // counts 6 wide and a text 30 wide, the gap is 20. When no candidate fits, the row shows
        // the counts alone.
        if (inner < c + x + 2)
            continue;
        spans.push_back(Span{std::string(inner - (c + x), ' '), {}});
        if (hashed) {
            spans.push_back(Span{"hashed ", role_style(ColourRole::Muted, caps)});
            spans.push_back(Span{std::move(rest), {}});
        } else {
            spans.push_back(Span{std::move(rest), role_style(ColourRole::Muted, caps)});
        }
        break;
    }
    return boxed_row(std::move(spans), inner, caps);
}

// Puts the filter and the directory on one row when there is room, else on two rows with each cut
// to fit.
void filter_rows(std::vector<Line>& lines, std::string_view dir_label,
                 const std::optional<FilterSummary>& filter, const TerminalCaps& caps,
                 std::uint16_t width, std::size_t inner) {
    const Style muted = role_style(ColourRole::Muted, caps);
    const std::string_view ellipsis = glyph_set(caps).ellipsis;
    // Control characters are replaced before anything is measured, so the widths below are those
    // of the text that is shown.
    const std::string f =
        display_safe(filter ? filter_line(*filter) : std::string("filter: all"), caps.ascii_only);
    constexpr std::string_view kPrefix = "filter: ";
    const std::string value = f.starts_with(kPrefix) ? f.substr(kPrefix.size()) : f;
    const Style value_style = !filter || filter->patterns.empty() ? muted : Style{};
    const std::size_t fw = display_width(f);
    const std::size_t d = display_width(dir_label);

    // One row needs the filter text, "dir " and a gap of three (together the 7), and room for 12
    // columns of the directory, or all of it when shorter. "filter: all" is 11 wide, so a long
    // directory needs 11 + 12 + 7 = 30 inner columns.
    if (width < 61 || inner < fw + std::min<std::size_t>(d, 12) + 7) {
        lines.push_back(boxed_row(
            {Span{std::string(kPrefix), muted},
             Span{truncate_middle(value, saturating_sub(inner, 8), ellipsis), value_style}},
            inner, caps));
        lines.push_back(
            boxed_row({Span{"dir ", muted},
                       Span{truncate_middle(dir_label, saturating_sub(inner, 4), ellipsis), {}}},
                      inner, caps));
        return;
    }
    const std::string dir = truncate_middle(dir_label, saturating_sub(inner, fw + 7), ellipsis);
    // The filler takes the rest of the row, which puts the directory at the right end: inner 76,
    // filter 11 and a directory of 20 leave 76 - 11 - 4 - 20 = 41 spaces.
    const std::size_t gap = saturating_sub(inner, fw + 4 + display_width(dir));
    lines.push_back(boxed_row({Span{std::string(kPrefix), muted}, Span{value, value_style},
                               Span{std::string(gap, ' '), {}}, Span{"dir ", muted}, Span{dir, {}}},
                              inner, caps));
}

GaugeKind gauge_kind(CheckSeverity s) {
    switch (s) {
        case CheckSeverity::Ok:
            return GaugeKind::Green;
        case CheckSeverity::Warn:
            return GaugeKind::Warning;
        case CheckSeverity::Fail:
            break;
    }
    // Reached by Fail, and by a value that is none of the enumerators, which is thus drawn as an
    // error.
    return GaugeKind::Error;
}

// What the listing's rows share: the size their gauges are scaled to, and whether the digests
// of a mismatch are shown on lines of their own below its row (for one to three such files)
// rather than in the row's label.
struct ListingScale {
    std::uint64_t largest = 0;
    bool digests_below = false;
};

ListingScale listing_scale(const CheckReport& report) {
    ListingScale scale;
    std::size_t mismatch_files = 0;
    for (const CheckResult& r : report.results) {
        // The size found counts before the expected one, the same choice result_row makes. That
        // keeps a row's share of `largest` from exceeding 1.
        if (r.actual_size || r.expected_size)
            scale.largest =
                std::max(scale.largest, r.actual_size ? *r.actual_size : *r.expected_size);
        // A file counts once however many mismatches it has, because the limit of three is on
        // files.
        if (std::any_of(r.issues.begin(), r.issues.end(),
                        [](const CheckIssue& i) { return i.is<CheckIssue::Md5Mismatch>(); }))
            ++mismatch_files;
    }
    scale.digests_below = mismatch_files >= 1 && mismatch_files <= 3;
    return scale;
}

// Borrows from the report: `result` points into its results, so an entry must not outlive it.
struct ListingEntry {
    std::string_view folder, leaf;
    const CheckResult* result;
};

// The results by folder (the top level first), then by name within each folder.
std::vector<ListingEntry> listing_entries(const CheckReport& report) {
    std::vector<ListingEntry> entries;
    for (const CheckResult& r : report.results) {
        const auto [folder, leaf] = split_dir_leaf(r.path);
        entries.push_back({folder, leaf, &r});
    }
    // The sort brings the files of one folder together, which folder_listing needs to give a
    // folder a single heading. Being stable, it leaves entries that compare equal in the report's
    // order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ListingEntry& a, const ListingEntry& b) {
                         if (a.folder != b.folder)
                             return folder_order(a.folder, b.folder);
                         return leaf_order(a.leaf, b.leaf);
                     });
    return entries;
}

Line folder_heading(std::string_view folder, std::size_t ok, std::size_t count,
                    const TerminalCaps& caps) {
    return Line{{Span{std::string(glyph_set(caps).folder),
                      with_bold(role_style(ColourRole::Amber, caps), caps)},
                 Span{" ", {}}, Span{display_safe(folder, caps.ascii_only) + "/", bold_style(caps)},
                 Span{"  ", {}},
                 Span{fmt::format("({}/{} ok)", ok, count), role_style(ColourRole::Muted, caps)}}};
}

struct SeverityMark {
    Style colour;
    std::string_view mark;
};

// The colour comes back without bold; the caller adds it for the mark and uses the plain colour
// for the issue text.
SeverityMark severity_mark(CheckSeverity severity, const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    switch (severity) {
        case CheckSeverity::Ok:
            return {role_style(ColourRole::Success, caps), g.mark_ok};
        case CheckSeverity::Warn:
            return {warning_style(caps), g.mark_warn};
        case CheckSeverity::Fail:
            break;
    }
    return {error_style(caps), g.mark_fail};
}

// One file's row: its size, a gauge against the largest, its mark, its name and its issues.
Line result_row(const ListingEntry& entry, const ListingScale& scale, const TerminalCaps& caps) {
    const CheckResult& r = *entry.result;
    const Style muted = role_style(ColourRole::Muted, caps);
    // Without a size found, the expected one stands in and is muted to set it apart from a
    // measured size.
    const std::optional<std::uint64_t> size = r.actual_size ? r.actual_size : r.expected_size;
    Line row;
    if (!size)
        row.spans.push_back(Span{fmt::format("{:>10}", "unknown"), muted});
    else
        row.spans.push_back(
            Span{fmt::format("{:>10}", format_size(*size)), r.actual_size ? Style{} : muted});
    row.spans.push_back(Span{"  ", {}});
    // A failed file with no size found gets no gauge reading even though its expected size is
    // shown, while a warned one is still measured by it. The test on `largest` also guards the
    // division below: 50 against a largest of 200 gives 0.25.
    const bool known =
        scale.largest > 0 && size && !(r.severity == CheckSeverity::Fail && !r.actual_size);
    const double fraction =
        known ? static_cast<double>(*size) / static_cast<double>(scale.largest) : 0.0;
    for (Span& s : mini_gauge(known, fraction, gauge_kind(r.severity), caps))
        row.spans.push_back(std::move(s));
    row.spans.push_back(Span{"  ", {}});

    const auto [colour, mark] = severity_mark(r.severity, caps);
    row.spans.push_back(Span{std::string(mark), with_bold(colour, caps)});
    row.spans.push_back(Span{" ", {}});
    row.spans.push_back(Span{display_safe(entry.leaf, caps.ascii_only),
                             r.severity == CheckSeverity::Ok ? Style{} : bold_style(caps)});
    if (!r.issues.empty()) {
        row.spans.push_back(Span{"  ", {}});
        // The labels are told to include the digests only when digest_lines will not print them
        // below the row.
        row.spans.push_back(Span{display_safe(issue_labels(r.issues, !scale.digests_below,
                                                           glyph_set(caps).mark_mismatch),
                                              caps.ascii_only),
                                 r.severity == CheckSeverity::Ok ? muted : colour});
    }
    return row;
}

// The got/expected digest lines below a mismatched file's row.
void digest_lines(std::vector<Line>& lines, const CheckResult& r, const std::string& indent,
                  const TerminalCaps& caps) {
    const Style muted = role_style(ColourRole::Muted, caps);
    for (const CheckIssue& issue : r.issues)
        if (const auto* m = std::get_if<CheckIssue::Md5Mismatch>(&issue.value)) {
            // "got" is padded to the nine columns of "expected ", so the two digests line up and
            // can be compared by eye. A file without a mismatch adds no lines.
            lines.push_back(Line{{Span{indent, {}}, Span{"got      ", muted},
                                  Span{display_safe(m->actual, caps.ascii_only),
                                       role_style(ColourRole::Amber, caps)}}});
            lines.push_back(Line{{Span{indent, {}}, Span{"expected ", muted},
                                  Span{display_safe(m->expected, caps.ascii_only), muted}}});
        }
}

// Every result, folder by folder, each folder under a heading with its count of good files.
void folder_listing(std::vector<Line>& lines, const CheckReport& report, const TerminalCaps& caps,
                    std::uint16_t width) {
    // The indent shrinks with the width to leave room for the digest: 24 columns, a 9-column label
    // and the 32 hex digits of an MD5 make exactly 65.
    const std::string detail_indent(width >= 65 ? 24 : (width >= 48 ? 4 : 2), ' ');
    const ListingScale scale = listing_scale(report);
    const std::vector<ListingEntry> entries = listing_entries(report);
    // No increment here: the scan finds the end of the folder's run and the last loop moves `i` up
    // to it. The scan accepts at least the entry it starts on, so each pass advances.
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t end = i;
        std::size_t ok = 0;
        for (; end < entries.size() && entries[end].folder == entries[i].folder; ++end)
            ok += entries[end].result->severity == CheckSeverity::Ok;
        // Top-level files have an empty folder name and get no heading. A blank line precedes a
        // heading unless it opens the listing.
        if (!entries[i].folder.empty()) {
            if (i > 0)
                lines.push_back(Line{});
            lines.push_back(folder_heading(entries[i].folder, ok, end - i, caps));
        }
        for (; i < end; ++i) {
            lines.push_back(result_row(entries[i], scale, caps));
            if (scale.digests_below)
                digest_lines(lines, *entries[i].result, detail_indent, caps);
        }
    }
}

}  // namespace

std::vector<Line> check_card_lines(std::string_view item_label, std::string_view dir_label,
                                   const CheckReport& report,
                                   const std::optional<FilterSummary>& filter,
                                   const TerminalCaps& caps, std::uint16_t width) {
    std::vector<Line> lines;
    // Never below 16, so the subtractions here cannot wrap. A terminal 10 columns wide therefore
    // gets rows laid out for 16; a width of 0 gets no card, but the reminder is still cut to 16.
    const std::size_t card = std::max<std::size_t>(width, 16);
    if (width > 0) {
        const std::size_t inner = card - 4;
        const GlyphSet& g = glyph_set(caps);
        const Tally t = tally_of(report);
        lines.push_back(top_border(item_label, report, caps, card));
        lines.push_back(progress_row(t, caps, inner));
        lines.push_back(counts_row(t, report, caps, inner));
        filter_rows(lines, dir_label, filter, caps, width, inner);
        lines.push_back(Line{
            {Span{fmt::format("{}{}{}", g.corner_bottom_left,
                              repeat_glyph(g.line_horizontal, card - 2), g.corner_bottom_right),
                  role_style(ColourRole::Frame, caps)}}});
    }
    if (report.summary.interrupted)
        lines.push_back(
            Line{{Span{truncate_to_width(kReminder, card), role_style(ColourRole::Muted, caps)}}});
    if (report.results.empty())
        return lines;
    // The planned total decides, not the number of results, so a large check interrupted after a
    // few files still gets issue sections rather than the full listing.
    if (report.total < kCheckListingLimit) {
        lines.push_back(Line{});
        folder_listing(lines, report, caps, width);
        return lines;
    }
    std::vector<Line> sections = check_issue_sections(report.results, caps, width);
    // The blank line belongs to the sections: with no issues to show, the output ends without it.
    if (!sections.empty()) {
        lines.push_back(Line{});
        for (Line& l : sections)
            lines.push_back(std::move(l));
    }
    return lines;
}

// Styles become escape sequences only here, after all widths were settled on plain text. The
// result has no newline at its end.
std::string render_check_report(std::string_view item_label, std::string_view dir_label,
                                const CheckReport& report,
                                const std::optional<FilterSummary>& filter,
                                const TerminalCaps& caps, std::uint16_t width) {
    return lines_to_text(check_card_lines(item_label, dir_label, report, filter, caps, width),
                         caps);
}

}  // namespace larkfetch
