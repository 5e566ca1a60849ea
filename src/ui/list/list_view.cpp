/*
 * Turns an item's file records into styled lines for the terminal. The listing starts with the
 * card, then groups the files by folder, sorts folders and names with the natural order, and
 * prints one row per file. Above kListAllRowsLimit files it also puts a folder overview before the
 * rows, stops after kListRowCap rows and ends with a footer that says so. The groups hold views
 * and pointers rather than copies, so the caller's file vector must stay unchanged while the lines
 * are built. Sizes are optional throughout, and an unknown size is kept apart from a size of zero.
 */
#include "ui/list/list_view.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "term/display.hpp"
#include "ui/list/listing_card.hpp"
#include "ui/render/line_parts.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

// Folders beyond this number are folded into one "+N more" line.
constexpr std::size_t kOverviewFolders = 10;

// Owns no record: the pointers lead into the caller's vector. The sum covers known sizes and stops
// at the integer maximum, and the flag tells a real total of 0 from a folder where no size is
// known.
struct FolderGroup {
    std::vector<std::pair<std::string_view, const XmlFile*>> files;  // (leaf, record)
    std::string_view dir;
    std::uint64_t bytes = 0;
    bool any_size_known = false;
};

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

std::strong_ordering bytes_order(std::string_view a, std::string_view b) {
    // char_traits<char> compares as unsigned char, so UTF-8 sorts after ASCII.
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Empty when the byte at `from` is no digit. natural_compare calls it on a digit, so each run it
// gets has at least one byte and its loop moves forward.
std::string_view digit_run(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && is_digit(static_cast<unsigned char>(text[end])))
        ++end;
    return text.substr(from, end - from);
}

// The last digit is kept even if it is a zero: "007" becomes "7" and "000" becomes "0", not an
// empty run.
std::string_view strip_zeros(std::string_view run) {
    std::size_t k = 0;
    while (k + 1 < run.size() && run[k] == '0')
        ++k;
    return run.substr(k);
}

// The row number in the table is the case number in the switch, so the two must be changed
// together. Entries must be lower case, because file_extension returns lower case. The map is
// built on the first call and its keys view string literals, which live as long as the program.
Span kind_glyph(std::string_view name, const TerminalCaps& caps) {
    static const std::unordered_map<std::string_view, int> kKinds = [] {
        std::unordered_map<std::string_view, int> m;
        const std::vector<std::vector<std::string_view>> table = {
            {"zip", "tar", "gz", "tgz", "bz2", "xz", "7z", "rar", "iso", "chd", "zst"},
            {"pdf", "djvu", "epub", "txt", "md", "rtf", "cbz", "cbr", "doc", "docx", "html"},
            {"mp3", "flac", "ogg", "opus", "wav", "m4a", "mp4", "mkv", "avi", "webm", "mov"},
            {"jpg", "jpeg", "png", "gif", "webp", "tif", "tiff", "bmp", "jp2", "svg"},
            {"xml", "json", "sqlite", "db", "torrent", "csv", "yaml", "yml", "sha1", "md5"},
        };
        for (std::size_t k = 0; k < table.size(); ++k)
            for (std::string_view ext : table[k])
                m.emplace(ext, static_cast<int>(k));
        return m;
    }();
    const GlyphSet& g = glyph_set(caps);
    const auto ext = file_extension(name);
    // A name without an extension and one with an unlisted extension both end at end(), which the
    // switch turns into the default glyph.
    const auto found = ext ? kKinds.find(*ext) : kKinds.end();
    switch (found == kKinds.end() ? 5 : found->second) {
        case 0:
            return Span{std::string(g.kind_archive), title_style(caps)};
        case 1:
            return Span{std::string(g.kind_document), bold_style(caps)};
        case 2:
            return Span{std::string(g.kind_media), success_style(caps)};
        case 3:
            return Span{std::string(g.kind_image),
                        with_bold(role_style(ColourRole::Link, caps), caps)};
        case 4:
            return Span{std::string(g.kind_data), role_style(ColourRole::Muted, caps)};
        default:
            return Span{std::string(g.kind_other), role_style(ColourRole::Muted, caps)};
    }
}

// Both forms are padded on the left to 10 columns, so what follows lines up whether or not the
// size is known.
Span size_column(bool known, std::uint64_t bytes, const TerminalCaps& caps) {
    if (known)
        return Span{fmt::format("{:>10}", format_size(bytes)), {}};
    return Span{fmt::format("{:>10}", "unknown"), role_style(ColourRole::Muted, caps)};
}

// An empty whole gives 0 instead of a division by zero, which would hand the gauge a NaN or an
// infinity.
double fraction(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

void append(Line& line, std::vector<Span> spans) {
    for (Span& s : spans)
        line.spans.push_back(std::move(s));
}

// Collects folders in the order they first appear, then sorts the names inside each folder and
// finally the folders. Both sorts are stable, so records with the same name keep their input
// order.
std::vector<FolderGroup> group_by_folder(const std::vector<XmlFile>& files) {
    std::vector<FolderGroup> groups;
    std::unordered_map<std::string_view, std::size_t> index;
    for (const XmlFile& f : files) {
        const auto [dir, leaf] = split_dir_leaf(f.name);
        // The map stores positions, not pointers, because push_back may move the groups. A new
        // folder is given the current size, which is the position the push_back below fills; for a
        // known folder emplace changes nothing and returns the old entry. The positions no longer
        // hold once the groups are sorted.
        auto [it, added] = index.emplace(dir, groups.size());
        if (added)
            groups.push_back(FolderGroup{{}, dir, 0, false});
        FolderGroup& g = groups[it->second];
        g.files.emplace_back(leaf, &f);
        if (f.size) {
            g.any_size_known = true;
            g.bytes = saturating_add(g.bytes, *f.size);
        }
    }
    for (FolderGroup& g : groups)
        std::stable_sort(g.files.begin(), g.files.end(),
                         [](const auto& a, const auto& b) { return leaf_order(a.first, b.first); });
    std::stable_sort(groups.begin(), groups.end(), [](const FolderGroup& a, const FolderGroup& b) {
        return folder_order(a.dir, b.dir);
    });
    return groups;
}

// Ranks the folders by known bytes, then file count, then name. It sorts pointers, so the order of
// `groups` that the file rows rely on is untouched. Top-level files are left out, and with no
// folder at all nothing is added, not even the heading.
void folders_overview(std::vector<Line>& lines, const std::vector<FolderGroup>& groups,
                      const TerminalCaps& caps) {
    std::vector<const FolderGroup*> folders;
    for (const FolderGroup& g : groups)
        if (!g.dir.empty())
            folders.push_back(&g);
    if (folders.empty())
        return;
    std::stable_sort(folders.begin(), folders.end(),
                     [](const FolderGroup* a, const FolderGroup* b) {
                         if (a->bytes != b->bytes)
                             return a->bytes > b->bytes;
                         if (a->files.size() != b->files.size())
                             return a->files.size() > b->files.size();
                         return natural_compare(a->dir, b->dir) < 0;
                     });
    // The first folder after the sort has the most bytes and sets the scale: next to a folder of
    // 300 bytes, one of 75 gets a gauge of 0.25.
    const std::uint64_t largest = folders.front()->bytes;
    const Style muted = role_style(ColourRole::Muted, caps);
    const GlyphSet& glyphs = glyph_set(caps);

    lines.push_back(Line{{Span{"Folders", bold_style(caps)}}});
    for (std::size_t i = 0; i < std::min(folders.size(), kOverviewFolders); ++i) {
        const FolderGroup& g = *folders[i];
        Line line{{size_column(g.any_size_known, g.bytes, caps), Span{"  ", {}}}};
        append(line, mini_gauge(g.any_size_known && largest > 0, fraction(g.bytes, largest),
                                GaugeKind::Amber, caps));
        append(line,
               {Span{"  ", {}}, Span{std::string(glyphs.folder), title_style(caps)}, Span{" ", {}},
                Span{display_safe(g.dir, caps.ascii_only) + "/", bold_style(caps)}, Span{"  ", {}},
                Span{fmt::format("({} {})", g.files.size(), g.files.size() == 1 ? "file" : "files"),
                     muted}});
        lines.push_back(std::move(line));
    }
    // With 14 folders, 10 are listed and this line reads "+4 more folders".
    if (folders.size() > kOverviewFolders) {
        const std::size_t more = folders.size() - kOverviewFolders;
        lines.push_back(Line{{Span{fmt::format("{}+{} more {}", std::string(22, ' '), more,
                                               more == 1 ? "folder" : "folders"),
                                   muted}}});
    }
    lines.push_back(Line{});
}

// Tries the long text, then the short one, then cuts the short one. The long text takes 69 columns
// plus the digits of the count: at width 72 it fits for 41 files (71 columns), but 1234 files need
// 73 and get the short text. The room has the same floor of 16 columns as the card.
std::string footer_text(std::size_t count, std::uint16_t width, const TerminalCaps& caps) {
    const std::size_t room = std::max<std::size_t>(width, 16);
    const std::string long_text =
        fmt::format("Showing {} of {} files, narrow with -f '<glob>' or pipe to less for all",
                    kListRowCap, count);
    if (width >= 72 && display_width(long_text) <= room)
        return long_text;
    const std::string short_text =
        fmt::format("Showing {} of {} files (-f '<glob>' or pipe to less)", kListRowCap, count);
    if (display_width(short_text) <= room)
        return short_text;
    // The ellipsis is paid for before the cut, so text and ellipsis together stay within the room;
    // one that would fill the room is dropped.
    const std::string_view ellipsis = glyph_set(caps).ellipsis;
    if (display_width(ellipsis) < room)
        return truncate_to_width(short_text, room - display_width(ellipsis)) +
               std::string(ellipsis);
    return truncate_to_width(short_text, room);
}

}  // namespace

// Walks both texts at once, digit runs as units and other bytes singly. It returns equal for
// identical bytes alone, so differing names have a fixed order.
std::strong_ordering natural_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        // A digit against a non-digit is no number comparison and falls through to the byte
        // comparison below.
        if (is_digit(ca) && is_digit(cb)) {
            // Compared as digit strings, never parsed: a run may be longer than any integer.
            const std::string_view ra = digit_run(a, i), rb = digit_run(b, j);
            const std::string_view sa = strip_zeros(ra), sb = strip_zeros(rb);
            // Without leading zeros, more digits mean a larger number: "2" against "10" is settled
            // by 1 < 2 digits. Only runs of equal length need their digits compared.
            if (sa.size() != sb.size())
                return sa.size() <=> sb.size();
            if (auto c = bytes_order(sa, sb); c != 0)
                return c;
            // Equal values with different zero padding are decided here, before any later text is
            // looked at: "a7z" comes before "a07a".
            if (ra.size() != rb.size())
                return ra.size() <=> rb.size();
            i += ra.size();
            j += rb.size();
            continue;
        }
        if (fold(ca) != fold(cb))
            return fold(ca) <=> fold(cb);
        ++i;
        ++j;
    }
    // One text has run out and they matched so far apart from case, so the shorter is the start of
    // the other. At equal length the raw bytes decide, which puts "File" before "file".
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return bytes_order(a, b);
}

// Two empty folders compare as not less, which the sort needs from its ordering.
bool folder_order(std::string_view a, std::string_view b) {
    if (a.empty() != b.empty())
        return a.empty();
    return natural_compare(a, b) < 0;
}

bool leaf_order(std::string_view a, std::string_view b) {
    return natural_compare(a, b) < 0;
}

// The card and the folder headings describe all files, even when the rows are capped. The width
// shapes the card and the footer, not the rows.
std::vector<Line> render_file_listing(std::string_view identifier,
                                      const std::vector<XmlFile>& files,
                                      const std::optional<FilterSummary>& filter,
                                      const TerminalCaps& caps, std::uint16_t width) {
    std::vector<Line> lines =
        render_listing_card(display_safe(identifier, caps.ascii_only), files, filter, caps, width);
    if (files.empty())
        return lines;
    const std::vector<FolderGroup> groups = group_by_folder(files);
    // 40 files are all shown; 41 files show 20 rows.
    const bool capped = files.size() > kListAllRowsLimit;
    const std::size_t budget = capped ? kListRowCap : files.size();
    lines.push_back(Line{});
    if (capped)
        folders_overview(lines, groups, caps);

    // The gauges are scaled to the largest size among the rows actually shown.
    std::uint64_t largest = 0;
    // This pass must visit the files in the same order and with the same budget as the row loop
    // below, or the scale would come from other rows. A huge file past the cap therefore does not
    // shrink the visible gauges.
    std::size_t seen = 0;
    for (const FolderGroup& g : groups)
        for (const auto& [leaf, f] : g.files) {
            if (seen++ >= budget)
                break;
            if (f->size)
                largest = std::max(largest, *f->size);
        }

    const Style muted = role_style(ColourRole::Muted, caps);
    const GlyphSet& glyphs = glyph_set(caps);
    std::size_t rows = 0;
    bool first_group = true;
    for (const FolderGroup& g : groups) {
        // Checked before the heading is written, so a folder with no rows left in the budget gets
        // no heading.
        if (rows >= budget)
            break;
        // Top-level files have no heading. folder_order puts them first, so they cannot seem to
        // belong to a folder above them.
        if (!g.dir.empty()) {
            if (!first_group)
                lines.push_back(Line{});
            lines.push_back(Line{
                {Span{std::string(glyphs.folder), title_style(caps)}, Span{" ", {}},
                 Span{display_safe(g.dir, caps.ascii_only) + "/", bold_style(caps)}, Span{"  ", {}},
                 Span{fmt::format("({} {} {} {})", g.files.size(),
                                  g.files.size() == 1 ? "file" : "files", glyphs.separator,
                                  g.any_size_known ? format_size(g.bytes) : "unknown"),
                      muted}}});
        }
        first_group = false;
        for (const auto& [leaf, f] : g.files) {
            if (rows >= budget)
                break;
            ++rows;
            // The 0 from value_or is a filler for unknown sizes; this flag decides what the column
            // and the gauge show.
            const bool known = f->size.has_value();
            Line row{{size_column(known, f->size.value_or(0), caps), Span{"  ", {}}}};
            append(row, mini_gauge(known && largest > 0, fraction(f->size.value_or(0), largest),
                                   GaugeKind::Amber, caps));
            append(row, {Span{"  ", {}}, kind_glyph(f->name, caps), Span{" ", {}},
                         Span{display_safe(leaf, caps.ascii_only), {}}});
            if (is_private(*f)) {
                append(row, {Span{"  ", {}}, Span{"priv", with_bold(warning_style(caps), caps)}});
            }
            lines.push_back(std::move(row));
        }
    }

    if (capped) {
        lines.push_back(Line{});
        lines.push_back(Line{{Span{footer_text(files.size(), width, caps), muted}}});
    }
    return lines;
}

}  // namespace larkfetch
