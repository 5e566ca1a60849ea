/*
 * Builds the texts of the plain output as strings: one line per finished file and the summary of a
 * run. A Painter, made from the caps and the terminal flag, goes down through the helpers that
 * colour text or quote outside text, so both choices are made in one place. A result line takes
 * its mark and detail from result_parts and puts the name between them. The summary is the head
 * line, followed by the issue block only when the state holds issues.
 */
#include "ui/plain_lines.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "term/display.hpp"
#include "term/paint.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/config.hpp"
#include "utils/format.hpp"

namespace larkfetch {

namespace {

// The value at which issue_block holds the sum of private files, so that it cannot wrap round to a
// small number.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// Every colour of these texts, for one stream. Marks are bold in their role's colour, except
// the skip mark, which is only muted; at colour level none everything is the bare text.
class Painter {
  public:
    // Keeps references to the caps and the glyph set, so both must outlive the painter. The public
    // functions use it only as a local for the length of one call.
    Painter(const TerminalCaps& caps, bool to_terminal)
        : caps_(caps), glyphs_(glyph_set(caps)), to_terminal_(to_terminal) {}

    const GlyphSet& glyphs() const { return glyphs_; }

    std::string mark(std::string_view glyph, ColourRole role) const {
        const auto colour = role_colour(role, caps_);
        return paint_styled(glyph, Style::foreground(colour).bold(), caps_);
    }
    std::string bold(std::string_view text) const { return paint_bold(text, caps_); }
    std::string muted(std::string_view text) const { return paint_muted(text, caps_); }
    std::string success(std::string_view text) const { return paint_success(text, caps_); }
    std::string warning(std::string_view text) const { return paint_warning(text, caps_); }
    std::string amber(std::string_view text) const { return paint_amber(text, caps_); }
    std::string error(std::string_view text) const { return paint_error(text, caps_); }

    // Text from the server or the metadata.
    std::string outside(std::string_view text) const {
        return to_terminal_ ? display_safe(text, caps_.ascii_only) : std::string(text);
    }

  private:
    const TerminalCaps& caps_;
    const GlyphSet& glyphs_;
    bool to_terminal_;
};

// The mark and the detail of one outcome, both painted.
struct ResultParts {
    std::string mark;
    std::string detail;
};

// The last branch takes whatever outcome the others do not name and reads its `message`. A new
// outcome without such a member therefore fails to compile here until it gets a branch of its own.
ResultParts result_parts(const FinishOutcome& outcome, const Painter& p) {
    return std::visit(
        [&](const auto& o) -> ResultParts {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, FinishOutcome::Completed>) {
                const std::string detail =
                    fmt::format("({} in {}{})", format_size(o.bytes), format_duration(o.elapsed),
                                o.md5_verified ? ", MD5 ok" : "");
                return {p.mark(p.glyphs().mark_ok, ColourRole::Success), p.muted(detail)};
            } else if constexpr (std::is_same_v<T, FinishOutcome::Skipped>) {
                const std::string detail = fmt::format(
                    "({})", o.no_md5 ? "skipped, already exists" : "skipped, already verified");
                return {p.muted(p.glyphs().mark_skip), p.muted(detail)};
            } else if constexpr (std::is_same_v<T, FinishOutcome::Md5Mismatch>) {
                return {p.mark(p.glyphs().mark_warn, ColourRole::Warning),
                        p.warning("(MD5 mismatch, kept .part)")};
            } else {
                // The message is gated first and painted second, so the colour codes added here do
                // not go through the gate themselves.
                return {p.mark(p.glyphs().mark_fail, ColourRole::Error),
                        p.error(fmt::format("({})", p.outside(o.message)))};
            }
        },
        outcome.value);
}

// Zero takes the plural form, as in "0 files".
std::string_view plural(std::uint64_t count, std::string_view one, std::string_view many) {
    return count == 1 ? one : many;
}

// "{} ok · {} skipped", then the warnings and failures when there are any.
std::string count_phrase(const UiState& state, const Painter& p) {
    // The first two counts appear even at zero, so the phrase is never empty: 3 completed, 0
    // skipped and 1 warning give "3 ok", "0 skipped" and "1 warning" with separators between them.
    std::vector<std::string> parts;
    parts.push_back(p.success(fmt::format("{}", state.completed)) + " ok");
    parts.push_back(p.muted(fmt::format("{}", state.skipped)) + " skipped");
    if (state.warnings > 0)
        parts.push_back(p.warning(
            fmt::format("{} {}", state.warnings, plural(state.warnings, "warning", "warnings"))));
    if (state.failed > 0)
        parts.push_back(p.error(fmt::format("{} failed", state.failed)));
    return fmt::format("{}", fmt::join(parts, " " + p.muted(p.glyphs().separator) + " "));
}

std::string head_line(const UiState& state, const Painter& p) {
    const GlyphSet& g = p.glyphs();
    const std::string phrase = count_phrase(state, p);
    // An interrupted run gets the error mark whatever its counts are, so this test comes before
    // the choice of mark by result.
    if (state.interrupted)
        return fmt::format("{} {} {}. Run the command again to resume remaining files.",
                           p.mark(g.mark_fail, ColourRole::Error), p.bold("Interrupted:"), phrase);
    // The worst result picks the mark: one failure and five warnings show the failure mark, and
    // the success mark needs both counts at zero.
    const std::string mark = state.failed > 0     ? p.mark(g.mark_fail, ColourRole::Error)
                             : state.warnings > 0 ? p.mark(g.mark_warn, ColourRole::Warning)
                                                  : p.mark(g.mark_ok, ColourRole::Success);
    return fmt::format("{} {} {}", mark, p.bold("Completed:"), phrase);
}

// Sorts the issues by kind in one pass, then writes one section for each kind that occurred,
// whatever order they came in. The heading is written even for an empty list, so the caller checks
// for that first. The collected pointers lead into `issues`, which must stay unchanged until the
// text is built.
std::string issue_block(const std::vector<IssueEntry>& issues, const Painter& p) {
    std::vector<const IssueEntry::Md5Mismatch*> mismatches;
    std::vector<const IssueEntry::TransferError*> errors;
    std::uint64_t private_count = 0;
    for (const IssueEntry& issue : issues) {
        // Private files are added up over all their entries. The limit is tested by subtracting
        // from the maximum, which cannot wrap, before the addition: 2 and then 3 give 5, while a
        // sum beyond 64 bits stays at the maximum.
        if (const auto* m = std::get_if<IssueEntry::Md5Mismatch>(&issue.value))
            mismatches.push_back(m);
        else if (const auto* e = std::get_if<IssueEntry::TransferError>(&issue.value))
            errors.push_back(e);
        else if (const auto* s = std::get_if<IssueEntry::PrivateSkipped>(&issue.value))
            private_count =
                private_count > kMaxCount - s->count ? kMaxCount : private_count + s->count;
    }

    const GlyphSet& g = p.glyphs();
    // Starts with two line ends because the head line has none: the first closes it and the second
    // leaves an empty line.
    std::string out = fmt::format("\n\n{}", p.bold("Needs attention:"));
    if (!mismatches.empty()) {
        out += fmt::format(
            "\n  {} {}", p.warning("MD5 mismatches"),
            p.muted(fmt::format("({} metadata can be stale; .part files kept unpromoted):",
                                kServiceHost)));
        // "got" is padded to the width of "expected" so that the two digests line up.
        for (const auto* m : mismatches) {
            out += fmt::format("\n    {} {}", p.mark(g.mark_warn, ColourRole::Warning),
                               p.bold(p.outside(m->name)));
            out += fmt::format("\n      {} {}", p.muted("got     "), p.amber(p.outside(m->got)));
            out +=
                fmt::format("\n      {} {}", p.muted("expected"), p.muted(p.outside(m->expected)));
        }
    }
    // Tests the sum and not the presence of an entry, so entries with a count of zero do not open
    // the section.
    if (private_count > 0) {
        out += fmt::format("\n  {}", p.warning("Skipped private files:"));
        out += fmt::format(
            "\n    {} {} private {} skipped {}", p.mark(g.mark_warn, ColourRole::Warning),
            p.bold(fmt::format("{}", private_count)), plural(private_count, "file", "files"),
            p.muted("(supply -b/--cookies to download private files)"));
    }
    if (!errors.empty()) {
        out += fmt::format("\n  {}", p.error("Transfer errors:"));
        for (const auto* e : errors)
            out += fmt::format("\n    {} {}: {}", p.mark(g.mark_fail, ColourRole::Error),
                               p.bold(p.outside(e->name)), p.outside(e->message));
    }
    return out;
}

}  // namespace

std::string file_result_line(const ProgressEvent::FileFinished& event, const TerminalCaps& caps,
                             bool to_terminal) {
    const Painter painter(caps, to_terminal);
    const ResultParts parts = result_parts(event.outcome, painter);
    // Only the name is gated here; the parts are already painted, and result_parts has gated the
    // outside text in them.
    return fmt::format("{} {}  {}", parts.mark, painter.outside(event.name), parts.detail);
}

std::string plain_run_summary(const UiState& state, const TerminalCaps& caps, bool to_terminal) {
    const Painter painter(caps, to_terminal);
    std::string out = head_line(state, painter);
    if (!state.issues.empty())
        out += issue_block(state.issues, painter);
    return out;
}

}  // namespace larkfetch
