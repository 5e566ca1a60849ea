/*
 * Sorts check results into three groups by severity and issue kind, then renders each non-empty
 * group as a header followed by rows. Text from the results passes through display_safe while the
 * groups are built, so the row builders below take it as ready to show. The total over all groups
 * picks the layout once: two or three lines per entry while there are few, otherwise aligned
 * columns with one line per entry and a cap on the rows. Widths are measured in terminal columns
 * and subtracted with saturation, and a last pass cuts every line to the given width.
 */
#include "ui/check/issue_sections.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "term/display.hpp"
#include "term/fit.hpp"
#include "ui/render/line_parts.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

// A section lists every entry up to this many; beyond it, only the first kListedEntries.
constexpr std::size_t kAllEntriesLimit = 20;
// Must not exceed kAllEntriesLimit, because rows are indexed up to this count once a section is
// longer than that limit. The gap between the two means the overflow line stands for at least six
// entries, never for one or two.
constexpr std::size_t kListedEntries = 15;
// Compared with the entries of all sections together, so the expanded layout sees at most three
// entries and needs no overflow line.
constexpr std::size_t kCompactFrom = 4;
constexpr std::string_view kPartSuffix = "  (.part)";

// Both strings have already passed the display gate.
struct LabelledEntry {
    std::string path, labels;
};

// The digests are kept at full length here; only the compact layout shortens them.
struct Md5Entry {
    std::string path, actual, expected;
    bool has_leftover = false;
};

// True when at least one issue holds the alternative T; an empty list gives false.
template <typename T>
bool has_issue(const std::vector<CheckIssue>& issues) {
    return std::any_of(issues.begin(), issues.end(), [](const CheckIssue& i) { return i.is<T>(); });
}

// 20 entries list all 20, while 21 list only 15 and leave 6 to overflow_line.
template <typename Entry>
std::size_t listed_count(const std::vector<Entry>& entries) {
    return entries.size() <= kAllEntriesLimit ? entries.size() : kListedEntries;
}

// Measurements shared by every section of one report, so that their rows line up. The expanded
// layouts work from the width instead of the room, since their second lines use a different
// indent.
struct Geometry {
    std::uint16_t width;
    std::string bar;
    std::string indent;
    std::size_t room;  // columns after the bar and the indent
};

// Writes two lines per entry: the mark with the path, then the labels below it. A long path loses
// its middle, which keeps the leading folders and the file name end visible, while long labels
// lose their tail.
void expanded_labelled(std::vector<Line>& lines, const std::vector<LabelledEntry>& entries,
                       const Geometry& geo, const Style& colour, std::string_view mark,
                       const TerminalCaps& caps) {
    const std::string second = geo.width >= 48 ? "     " : "   ";
    const std::size_t bar_w = display_width(geo.bar);
    const std::string_view ellipsis = glyph_set(caps).ellipsis;
    for (const LabelledEntry& e : entries) {
        // The extra 1 is the space after the mark. With a width of 80, a one-column bar and mark
        // and an indent of three, the path gets 80 - 6 = 74 columns.
        const std::size_t path_room =
            saturating_sub(geo.width, bar_w + display_width(geo.indent) + 1 + display_width(mark));
        lines.push_back(
            Line{{Span{geo.bar, colour}, Span{geo.indent, {}},
                  Span{std::string(mark), with_bold(colour, caps)}, Span{" ", {}},
                  Span{truncate_middle(e.path, path_room, ellipsis), bold_style(caps)}}});
        lines.push_back(Line{
            {Span{geo.bar, colour}, Span{second, {}},
             Span{truncate_to_width(e.labels, saturating_sub(geo.width, bar_w + second.size())),
                  role_style(ColourRole::Muted, caps)}}});
    }
}

// Writes three lines per entry, with the two digests directly below each other so that they can be
// compared digit by digit.
void expanded_md5(std::vector<Line>& lines, const std::vector<Md5Entry>& entries,
                  const Geometry& geo, const Style& colour, std::string_view mark,
                  const TerminalCaps& caps) {
    // Narrow terminals get a single space here, less than in expanded_labelled, to leave more
    // columns to the digests.
    const std::string second = geo.width >= 48 ? "     " : " ";
    const std::size_t bar_w = display_width(geo.bar);
    const Style muted = role_style(ColourRole::Muted, caps);
    const std::string_view ellipsis = glyph_set(caps).ellipsis;
    // The 9 is the length of both captions, "got" and "expected" padded with spaces, and has to
    // follow them if they change. With a one-column bar, a 32-digit digest fits whole in the
    // narrow layout from 1 + 1 + 9 + 32 = 43 columns; below that its tail is cut.
    const std::size_t digest_room = saturating_sub(geo.width, bar_w + second.size() + 9);
    for (const Md5Entry& e : entries) {
        // The suffix is paid for out of the path's room, so a long path is shortened and the
        // suffix stays visible.
        const std::size_t path_room =
            saturating_sub(geo.width, bar_w + display_width(geo.indent) + 1 + display_width(mark) +
                                          (e.has_leftover ? kPartSuffix.size() : 0));
        Line first{{Span{geo.bar, colour}, Span{geo.indent, {}},
                    Span{std::string(mark), with_bold(colour, caps)}, Span{" ", {}},
                    Span{truncate_middle(e.path, path_room, ellipsis), bold_style(caps)}}};
        if (e.has_leftover)
            first.spans.push_back(Span{std::string(kPartSuffix), muted});
        lines.push_back(std::move(first));
        lines.push_back(Line{
            {Span{geo.bar, colour}, Span{second, {}}, Span{"got      ", muted},
             Span{truncate_to_width(e.actual, digest_room), role_style(ColourRole::Amber, caps)}}});
        lines.push_back(Line{{Span{geo.bar, colour}, Span{second, {}}, Span{"expected ", muted},
                              Span{truncate_to_width(e.expected, digest_room), muted}}});
    }
}

// Tests the same limit as listed_count, so the line appears exactly when rows were left out. The
// subtraction cannot wrap, because it is reached only with 21 or more entries: 21 gives "+6 more".
void overflow_line(std::vector<Line>& lines, std::size_t entries, const Geometry& geo,
                   const Style& colour, const TerminalCaps& caps) {
    if (entries <= kAllEntriesLimit)
        return;
    lines.push_back(Line{{Span{geo.bar, colour}, Span{geo.indent, {}},
                          Span{truncate_to_width(fmt::format("+{} more, re-run with -v for all",
                                                             entries - kListedEntries),
                                                 geo.room),
                               role_style(ColourRole::Muted, caps)}}});
}

// Sizes two columns from the rows that will be listed, then writes one line per entry. Entries
// beyond the cap do not widen the columns.
void compact_labelled(std::vector<Line>& lines, const std::vector<LabelledEntry>& entries,
                      const Geometry& geo, const Style& colour, const TerminalCaps& caps) {
    const std::size_t listed = listed_count(entries);
    // Two columns are set aside for the gap between path and labels.
    const std::size_t columns = saturating_sub(geo.room, 2);
    std::size_t label_col = 0, name_col = 0;
    if (listed > 0) {
        std::size_t widest_label = 0, widest_path = 0;
        for (std::size_t i = 0; i < listed; ++i) {
            widest_label = std::max(widest_label, display_width(entries[i].labels));
            widest_path = std::max(widest_path, display_width(entries[i].path));
        }
        // Labels may take at most half, and the path gets what remains. With 74 columns, labels of
        // 7 and a path of 80 give 7 and 67; labels of 50 and a path of 60 give 37 and 37. Since
        // the label column never exceeds half, the subtraction below cannot wrap.
        label_col = std::min(widest_label, columns / 2);
        name_col = std::min(widest_path, columns - label_col);
    }
    const std::string_view ellipsis = glyph_set(caps).ellipsis;
    for (std::size_t i = 0; i < listed; ++i) {
        const LabelledEntry& e = entries[i];
        // A room of three columns or fewer makes the label column zero, as do labels that are all
        // empty. The path then stands alone and may use the whole room.
        if (label_col > 0 && name_col > 0)
            lines.push_back(
                Line{{Span{geo.bar, colour}, Span{geo.indent, {}},
                      Span{pad_to_width(truncate_middle(e.path, name_col, ellipsis), name_col), {}},
                      Span{"  ", {}}, Span{truncate_to_width(e.labels, label_col), colour}}});
        else
            lines.push_back(Line{{Span{geo.bar, colour}, Span{geo.indent, {}},
                                  Span{truncate_middle(e.path, geo.room, ellipsis), {}}}});
    }
    overflow_line(lines, entries.size(), geo, colour, caps);
}

// Works like compact_labelled, except that the digest pair is never shortened to fit: it is shown
// complete or left out, as a cut digest would make the comparison misleading.
void compact_md5(std::vector<Line>& lines, const std::vector<Md5Entry>& entries,
                 const Geometry& geo, const Style& colour, const TerminalCaps& caps) {
    const GlyphSet& g = glyph_set(caps);
    // Below this width the suffix is dropped, which leaves its columns to the path.
    const bool wide = geo.width >= 68;
    const std::size_t listed = listed_count(entries);
    std::size_t hash_col = 2, name_col = 0;
    if (listed > 0) {
        std::size_t widest_hash = 0, widest_path = 0;
        for (std::size_t i = 0; i < listed; ++i) {
            const Md5Entry& e = entries[i];
            // The 2 covers the spaces around the mismatch mark. The sum must match the spans
            // pushed below, or the rows no longer fit the room.
            widest_hash = std::max(
                widest_hash, display_width(short_hash(e.actual)) + display_width(g.mark_mismatch) +
                                 display_width(short_hash(e.expected)) + 2 +
                                 (wide && e.has_leftover ? kPartSuffix.size() : 0));
            widest_path = std::max(widest_path, display_width(e.path));
        }
        // Adds the gap before the digests. If each short digest takes 8 columns and the mark 1,
        // the pair takes 19 and the column 21, so a room of 76 leaves up to 55 for the path.
        hash_col = widest_hash + 2;
        name_col = std::min(widest_path, saturating_sub(geo.room, hash_col));
    }
    const Style muted = role_style(ColourRole::Muted, caps);
    for (std::size_t i = 0; i < listed; ++i) {
        const Md5Entry& e = entries[i];
        // The strict comparison guarantees the path at least one column beside the digests;
        // otherwise the row carries only the path.
        if (hash_col < geo.room && name_col > 0) {
            Line line{
                {Span{geo.bar, colour}, Span{geo.indent, {}},
                 Span{pad_to_width(truncate_middle(e.path, name_col, g.ellipsis), name_col), {}},
                 Span{"  ", {}}, Span{short_hash(e.actual), role_style(ColourRole::Amber, caps)},
                 Span{fmt::format(" {} ", g.mark_mismatch), warning_style(caps)},
                 Span{short_hash(e.expected), muted}}};
            if (wide && e.has_leftover)
                line.spans.push_back(Span{std::string(kPartSuffix), muted});
            lines.push_back(std::move(line));
        } else {
            lines.push_back(Line{{Span{geo.bar, colour}, Span{geo.indent, {}},
                                  Span{truncate_middle(e.path, geo.room, g.ellipsis), {}}}});
        }
    }
    overflow_line(lines, entries.size(), geo, colour, caps);
}

}  // namespace

// Labels keep the order of the issues, and an empty list gives an empty string. A leftover partial
// file beside an MD5 mismatch gets no label of its own but is folded into the MD5 label. Both
// kinds are looked up before the loop, so the result does not depend on which comes first.
std::string issue_labels(const std::vector<CheckIssue>& issues, bool detail,
                         std::string_view inequality) {
    const bool has_md5 = has_issue<CheckIssue::Md5Mismatch>(issues);
    const bool has_leftover = has_issue<CheckIssue::LeftoverPartial>(issues);
    std::vector<std::string> labels;
    for (const CheckIssue& issue : issues) {
        if (issue.is<CheckIssue::Missing>()) {
            labels.emplace_back("missing");
        } else if (issue.is<CheckIssue::LeftoverPartial>()) {
            if (!has_md5)
                labels.emplace_back("leftover .part");
        } else if (const auto* s = std::get_if<CheckIssue::SizeMismatch>(&issue.value)) {
            labels.push_back(fmt::format("size mismatch ({} vs {})", format_size(s->actual),
                                         format_size(s->expected)));
        } else if (const auto* m = std::get_if<CheckIssue::Md5Mismatch>(&issue.value)) {
            const std::string label = has_leftover ? "MD5 mismatch (.part)" : "MD5 mismatch";
            labels.push_back(detail ? fmt::format("{}  {} {} {}", label, short_hash(m->actual),
                                                  inequality, short_hash(m->expected))
                                    : label);
        } else if (const auto* u = std::get_if<CheckIssue::Unreadable>(&issue.value)) {
            labels.push_back(fmt::format("unreadable ({})", u->error));
        }
    }
    return fmt::format("{}", fmt::join(labels, ", "));
}

// Each result that is not Ok lands in one section, chosen by severity first and then by whether it
// has an MD5 mismatch.
std::vector<Line> check_issue_sections(const std::vector<CheckResult>& results,
                                       const TerminalCaps& caps, std::uint16_t width) {
    if (width == 0)
        return {};
    const GlyphSet& g = glyph_set(caps);
    const bool ascii = caps.ascii_only;
    std::vector<LabelledEntry> missing, size;
    std::vector<Md5Entry> md5;
    for (const CheckResult& r : results) {
        if (r.severity == CheckSeverity::Ok)
            continue;
        const std::string path = display_safe(r.path, ascii);
        if (r.severity == CheckSeverity::Fail) {
            // The labels are gated after formatting, because an unreadable file's error text is
            // embedded in them.
            missing.push_back(
                {path, display_safe(issue_labels(r.issues, false, g.mark_mismatch), ascii)});
            continue;
        }
        // An MD5 mismatch takes precedence: a file that also has a size mismatch is listed under
        // MD5 alone, where only its digests and the leftover suffix are shown.
        if (!has_issue<CheckIssue::Md5Mismatch>(r.issues)) {
            size.push_back(
                {path, display_safe(issue_labels(r.issues, false, g.mark_mismatch), ascii)});
            continue;
        }
        const bool leftover = has_issue<CheckIssue::LeftoverPartial>(r.issues);
        // Adds a row for each MD5 issue, so the count in the header is of mismatches.
        for (const CheckIssue& i : r.issues)
            if (const auto* m = std::get_if<CheckIssue::Md5Mismatch>(&i.value))
                md5.push_back({path, display_safe(m->actual, ascii),
                               display_safe(m->expected, ascii), leftover});
    }
    const std::size_t total = missing.size() + md5.size() + size.size();
    if (total == 0)
        return {};

    // The room can only be computed once the bar and indent are set. At width 80 with a one-column
    // bar it is 80 - 4 = 76.
    Geometry geo{width, std::string(g.bar_heavy), width >= 48 ? "   " : " ", 0};
    geo.room = saturating_sub(width, display_width(geo.bar) + display_width(geo.indent));
    // One decision for all sections keeps the report uniform: two missing files and two MD5
    // mismatches already make four, so both sections are compact.
    const bool compact = total >= kCompactFrom;
    const Style error = error_style(caps);
    const Style warning = warning_style(caps);

    std::vector<Line> lines;
    if (!missing.empty()) {
        section_header_line(lines, geo.bar, error, g.mark_fail,
                            fmt::format("Missing or unreadable ({})", missing.size()), std::nullopt,
                            width, caps);
        if (compact)
            compact_labelled(lines, missing, geo, error, caps);
        else
            expanded_labelled(lines, missing, geo, error, g.mark_fail, caps);
    }
    if (!md5.empty()) {
        // The blank line goes before a section only when another precedes it, so the output never
        // starts with one.
        if (!lines.empty())
            lines.push_back(Line{});
        section_header_line(lines, geo.bar, warning, g.mark_warn,
                            fmt::format("MD5 mismatches ({})", md5.size()), std::nullopt, width,
                            caps);
        if (compact)
            compact_md5(lines, md5, geo, warning, caps);
        else
            expanded_md5(lines, md5, geo, warning, g.mark_warn, caps);
    }
    if (!size.empty()) {
        if (!lines.empty())
            lines.push_back(Line{});
        section_header_line(lines, geo.bar, warning, g.mark_warn,
                            fmt::format("Size or partial file issues ({})", size.size()),
                            std::nullopt, width, caps);
        if (compact)
            compact_labelled(lines, size, geo, warning, caps);
        else
            expanded_labelled(lines, size, geo, warning, g.mark_warn, caps);
    }
    // The bar, indent and mark are written even when no room is left for a path. At width 3, a row
    // with one-column glyphs would still take 4 columns, so the limit is enforced here.
    for (Line& line : lines)
        line = truncate_line(std::move(line), width);
    return lines;
}

}  // namespace larkfetch
