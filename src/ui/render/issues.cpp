/*
 * Turns the issues held in the UI state into styled lines, grouped as failures, mismatches and
 * private skips. render_issue_sections sorts the entries into lists, sums the private count and
 * picks one layout for failures and mismatches together: two or three lines per entry when there
 * are few issues, aligned columns when there are more. The section functions append to one shared
 * vector of lines through Section, which gives them the same bar, indent and list limits. Each
 * writes its header first, then the entries, then an overflow line if the list was cut. A last
 * pass cuts each line to the width.
 */
#include "ui/render/issues.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "term/fit.hpp"
#include "ui/render/line_parts.hpp"
#include "ui/render/span_util.hpp"
#include "ui/theme/glyphs.hpp"
#include "utils/config.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

// The gap between the two limits keeps the overflow line from standing for fewer than six entries:
// 20 are listed whole, while 21 give 15 lines and "+6 more".
constexpr std::size_t kListAll = 20;  // a section this long is listed whole
constexpr std::size_t kListCut = 15;  // a longer one shows this many, then the overflow line

struct Failure {
    std::string name, message;
};
struct Mismatch {
    std::string name, got, expected;
};

// Widths are unsigned, so on a narrow terminal a plain subtraction would wrap to a huge column
// count; this stops at 0.
std::size_t sub0(std::size_t a, std::size_t b) {
    return a > b ? a - b : 0;
}

// Draws one section: the bar and its style, the layout's indents, and the lines themselves.
class Section {
  public:
    // Keeps references to the lines and caps, so both must outlive the Section. The 48-column
    // threshold is repeated in section_header_line, which indents a wrapped hint the same way;
    // changing one alone would put the hint out of line with the entries.
    Section(std::vector<Line>& lines, const TerminalCaps& caps, std::uint16_t width,
            Style bar_style)
        : lines_(lines),
          caps_(caps),
          width_(width),
          bar_(glyph_set(caps).bar_heavy),
          bar_style_(std::move(bar_style)),
          indent_(width >= 48 ? "   " : " ") {}

    std::size_t bar_width() const { return display_width(bar_); }
    // The indent is plain spaces, so its byte count is its column count; the bar is a glyph and
    // has to be measured.
    std::size_t indent_width() const { return indent_.size(); }
    // What an entry line has after the bar and the indent.
    std::size_t room() const { return sub0(width_, bar_width() + indent_width()); }

    void header(std::string_view mark, std::string label, std::optional<std::string_view> hint) {
        section_header_line(lines_, bar_, bar_style_, mark, std::move(label), hint, width_, caps_);
    }

    // A line of the bar, the indent (or `indent` when given) and the spans.
    void line(std::vector<Span> spans, std::optional<std::string_view> indent = std::nullopt) {
        Line l{
            {Span{std::string(bar_), bar_style_}, Span{std::string(indent.value_or(indent_)), {}}}};
        for (Span& s : spans)
            l.spans.push_back(std::move(s));
        lines_.push_back(std::move(l));
    }

    // The bar alone, cut to the width: a compact line that has no room for anything else.
    bool bar_only_if_full() {
        // True exactly when room() is 0. The bar line is then the whole entry and the caller goes
        // on to the next one, so each listed entry still takes one line.
        if (bar_width() + indent_width() < width_)
            return false;
        lines_.push_back(Line{{Span{truncate_to_width(bar_, width_), bar_style_}}});
        return true;
    }

    // How many entries to list, and the line for the ones left out.
    std::size_t listed(std::size_t entries) const {
        return entries > kListAll ? kListCut : entries;
    }
    // Needs the same count that was given to listed(), otherwise the number left out does not
    // match what was drawn.
    void overflow(std::size_t entries) {
        if (entries <= kListAll)
            return;
        line({Span{truncate_to_width(fmt::format("+{} more, re-run with -v for the full list",
                                                 entries - kListCut),
                                     room()),
                   role_style(ColourRole::Muted, caps_)}});
    }

  private:
    std::vector<Line>& lines_;
    const TerminalCaps& caps_;
    std::uint16_t width_;
    std::string_view bar_;
    Style bar_style_;
    std::string indent_;
};

// Compact form puts name and message side by side in columns sized from the listed entries; the
// full form gives each failure a name line and a message line beneath it.
void failure_section(std::vector<Line>& lines, const std::vector<Failure>& failures, bool compact,
                     const TerminalCaps& caps, std::uint16_t width) {
    const GlyphSet& g = glyph_set(caps);
    Section s(lines, caps, width, role_style(ColourRole::Error, caps));
    s.header(g.mark_fail, fmt::format("Transfer failures ({})", failures.size()), std::nullopt);
    const std::size_t n = s.listed(failures.size());
    if (compact) {
        // The 2 taken off is the gap between the columns. Only the first n entries are measured,
        // so a long name that is not listed does not widen the column.
        const std::size_t r = s.room(), cells = sub0(r, 2);
        std::size_t widest_message = 0, widest_name = 0;
        for (std::size_t i = 0; i < n; ++i) {
            widest_message = std::max(widest_message, display_width(failures[i].message));
            widest_name = std::max(widest_name, display_width(failures[i].name));
        }
        // The message gets at most half and the name whatever is left, so the subtraction on the
        // next line cannot go below 0. With 74 cells, a widest message of 50 and a widest name of
        // 20, the columns are 37 and 20.
        const std::size_t message_col = std::min(widest_message, cells / 2);
        const std::size_t name_col = std::min(widest_name, cells - message_col);
        for (std::size_t i = 0; i < n; ++i) {
            if (s.bar_only_if_full())
                continue;
            // When either column would be empty, the name is drawn alone and may use the whole
            // room.
            const std::string name = truncate_middle(
                failures[i].name, name_col > 0 && message_col > 0 ? name_col : r, g.ellipsis);
            if (name_col > 0 && message_col > 0)
                s.line({Span{pad_to_width(name, name_col), {}}, Span{"  ", {}},
                        Span{truncate_to_width(failures[i].message, message_col),
                             role_style(ColourRole::Error, caps)}});
            else
                s.line({Span{name, {}}});
        }
    } else {
        // Two columns more than the name line's indent, for the mark and the space after it, so
        // that the message starts under the name when the mark is one column wide.
        const std::string_view second_indent = width >= 48 ? "     " : "   ";
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t name_room =
                sub0(width, s.bar_width() + s.indent_width() + display_width(g.mark_fail) + 1);
            s.line(
                {Span{std::string(g.mark_fail), role_bold(ColourRole::Error, caps)}, Span{" ", {}},
                 Span{truncate_middle(failures[i].name, name_room, g.ellipsis), bold_style(caps)}});
            s.line({Span{truncate_to_width(failures[i].message,
                                           sub0(width, s.bar_width() + second_indent.size())),
                         role_style(ColourRole::Muted, caps)}},
                   second_indent);
        }
    }
    s.overflow(failures.size());
}

// Compact form shows shortened digests on the name's line; the full form uses three lines, with
// the digests cut only if they do not fit.
void mismatch_section(std::vector<Line>& lines, const std::vector<Mismatch>& mismatches,
                      bool compact, const TerminalCaps& caps, std::uint16_t width) {
    const GlyphSet& g = glyph_set(caps);
    Section s(lines, caps, width, role_style(ColourRole::Warning, caps));
    const std::string hint = fmt::format("{} metadata can be stale, .part kept", kServiceHost);
    s.header(g.mark_warn, fmt::format("MD5 mismatches ({})", mismatches.size()), hint);
    const std::size_t n = s.listed(mismatches.size());
    const Style muted = role_style(ColourRole::Muted, caps);
    if (compact) {
        const std::size_t r = s.room();
        // Below 68 columns the note is dropped to leave more for the name. It is ASCII, so size()
        // below counts columns.
        const std::string suffix = width >= 68 ? "  (.part)" : "";
        std::size_t hash_col = 0, widest_name = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // The 2 is for the spaces around the mismatch mark. Two 8-column hashes, a one-column
            // mark and the 9-column suffix make 28.
            hash_col = std::max(hash_col, display_width(short_hash(mismatches[i].got)) +
                                              display_width(g.mark_mismatch) +
                                              display_width(short_hash(mismatches[i].expected)) +
                                              suffix.size() + 2);
            widest_name = std::max(widest_name, display_width(mismatches[i].name));
        }
        // The gap between name and hashes. In a room of 76, a hash part of 28 becomes 30 and
        // leaves the name up to 46 columns.
        hash_col += 2;
        const std::size_t name_col = std::min(widest_name, sub0(r, hash_col));
        for (std::size_t i = 0; i < n; ++i) {
            if (s.bar_only_if_full())
                continue;
            const Mismatch& m = mismatches[i];
            // The hashes are shown whole or not at all: if they would leave no column for the
            // name, the name takes the line alone.
            if (hash_col < r && name_col > 0) {
                std::vector<Span> spans = {
                    Span{pad_to_width(truncate_middle(m.name, name_col, g.ellipsis), name_col), {}},
                    Span{"  ", {}}, Span{short_hash(m.got), role_style(ColourRole::Amber, caps)},
                    Span{fmt::format(" {} ", g.mark_mismatch),
                         role_style(ColourRole::Warning, caps)},
                    Span{short_hash(m.expected), muted}};
                if (!suffix.empty())
                    spans.push_back(Span{suffix, muted});
                s.line(std::move(spans));
            } else {
                s.line({Span{truncate_middle(m.name, r, g.ellipsis), {}}});
            }
        }
    } else {
        const std::string_view second_indent = width >= 48 ? "     " : " ";
        // The 9 is the width of "got      " and of "expected ", padded alike so that the two
        // digests line up for comparison. A new label length has to be changed here too.
        const std::size_t digest_room = sub0(width, s.bar_width() + second_indent.size() + 9);
        for (std::size_t i = 0; i < n; ++i) {
            const Mismatch& m = mismatches[i];
            const std::size_t name_room =
                sub0(width, s.bar_width() + s.indent_width() + display_width(g.mark_warn) + 1);
            s.line({Span{std::string(g.mark_warn), role_bold(ColourRole::Warning, caps)},
                    Span{" ", {}},
                    Span{truncate_middle(m.name, name_room, g.ellipsis), bold_style(caps)}});
            s.line({Span{"got      ", muted}, Span{truncate_to_width(m.got, digest_room),
                                                   role_style(ColourRole::Amber, caps)}},
                   second_indent);
            s.line(
                {Span{"expected ", muted}, Span{truncate_to_width(m.expected, digest_room), muted}},
                second_indent);
        }
    }
    s.overflow(mismatches.size());
}

// The count and the names come from different parts of the state and need not agree: the header
// shows the count, while the list and its overflow line follow the names.
void private_section(std::vector<Line>& lines, const std::vector<std::string>& names,
                     std::uint64_t count, const TerminalCaps& caps, std::uint16_t width) {
    const GlyphSet& g = glyph_set(caps);
    Section s(lines, caps, width, role_style(ColourRole::Muted, caps));
    s.header(g.mark_skip, fmt::format("Skipped private ({})", count),
             std::string_view("supply -b/--cookies to download"));
    // Without names a single summary line stands in for the list, so the section is never a bare
    // header.
    if (names.empty()) {
        s.line({Span{
            truncate_to_width(fmt::format("{} private {} skipped (supply -b/--cookies to download)",
                                          count, count == 1 ? "file" : "files"),
                              s.room()),
            role_style(ColourRole::Muted, caps)}});
        return;
    }
    // These names come straight from the state, so outside() is applied here; the other two
    // sections receive text that has already been through it.
    const std::size_t n = s.listed(names.size());
    for (std::size_t i = 0; i < n; ++i)
        s.line({Span{truncate_middle(outside(names[i], caps), s.room(), g.ellipsis), {}}});
    s.overflow(names.size());
}

}  // namespace

// Entries keep their order from the state within each section. The result can be empty even with
// issues present, when they are all private skips with a count of 0.
std::vector<Line> render_issue_sections(const UiState& state, const TerminalCaps& caps,
                                        std::uint16_t width) {
    if (width == 0 || state.issues.empty())
        return {};
    std::vector<Failure> failures;
    std::vector<Mismatch> mismatches;
    std::uint64_t private_count = 0;
    // outside() runs before anything is measured, so the column widths are computed from the text
    // that is drawn.
    for (const IssueEntry& issue : state.issues) {
        if (const auto* e = std::get_if<IssueEntry::TransferError>(&issue.value))
            failures.push_back({outside(e->name, caps), outside(e->message, caps)});
        else if (const auto* m = std::get_if<IssueEntry::Md5Mismatch>(&issue.value))
            mismatches.push_back(
                {outside(m->name, caps), outside(m->got, caps), outside(m->expected, caps)});
        else if (const auto* p = std::get_if<IssueEntry::PrivateSkipped>(&issue.value))
            private_count = saturating_add(private_count, p->count);
    }
    // All private files together count as one entry, since their section has a single layout. Two
    // failures, one mismatch and 500 private files make 4, which is compact.
    const std::size_t entries = failures.size() + mismatches.size() + (private_count > 0 ? 1 : 0);
    const bool compact = entries >= 4;

    std::vector<Line> lines;
    if (!failures.empty())
        failure_section(lines, failures, compact, caps, width);
    if (!mismatches.empty()) {
        // The separator depends on what has been drawn so far, so the first section present has no
        // empty line above it, whichever it is.
        if (!lines.empty())
            lines.push_back(Line{});
        mismatch_section(lines, mismatches, compact, caps, width);
    }
    if (private_count > 0) {
        if (!lines.empty())
            lines.push_back(Line{});
        private_section(lines, state.private_skipped_names, private_count, caps, width);
    }
    // Enforces the width for what the sections do not cut themselves: the bar, indent and mark
    // alone can exceed a very narrow terminal.
    for (Line& line : lines)
        line = truncate_line(std::move(line), width);
    return lines;
}

}  // namespace larkfetch
