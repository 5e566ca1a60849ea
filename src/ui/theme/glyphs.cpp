/*
 * Holds the Unicode and ASCII glyph tables as constants and gives access to their entries by slot
 * number. glyph_set picks a table from the terminal's capabilities, and callers then use the same
 * members or slots on either one. The initialisers are positional, so both tables, the member
 * declarations and the slot table have to change together.
 */
#include "ui/theme/glyphs.hpp"

#include <array>
#include <stdexcept>

namespace larkfetch {

namespace {

// A set's spinner_frames is a span over one of these arrays, so they need static storage; a span
// also lets the two differ in length.
constexpr std::array<std::string_view, 10> kBrailleFrames = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                             "⠴", "⠦", "⠧", "⠇", "⠏"};
constexpr std::array<std::string_view, 4> kAsciiFrames = {"-", "\\", "|", "/"};

}  // namespace

// clang-format off
constinit const GlyphSet kUnicodeGlyphs = {
    "╭", "╮", "╰", "╯",
    "─", "│", "┃",
    "▏", "▎", "▍", "▌", "▋", "▊", "▉",
    "█", "─",
    "█", "░", "▓", "▒",
    "█", "▓", "░",
    "·",
    "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█",
    "▼", "►", "»",
    "◐", "◓", "◑", "◒",
    "▲", "○",
    "◆", "≡", "►", "◉", "○", "●",
    "▼",
    "✓", "↷", "!", "✗", "■", "≠",
    "●", "○", "·", "…", "→",
    kBrailleFrames,
};

// Some entries are wider than one column here ("...", "->" and "!="), so layout code has to
// measure a glyph and not count it as 1.
constinit const GlyphSet kAsciiGlyphs = {
    "+", "+", "+", "+",
    "-", "|", "|",
    "-", "-", "-", "-", "=", "=", "=",
    "#", "-",
    "#", ":", "!", "x",
    "#", "=", ".",
    ".",
    ".", ".", "_", "_", "-", "=", "=", "#",
    "v", ">", "~",
    "#", "#", "#", "#",
    "!", ".",
    "A", "T", "M", "I", "D", "F",
    ">",
    "+", ">", "!", "x", "#", "!=",
    "*", "o", "|", "...", "->",
    kAsciiFrames,
};
// clang-format on

std::string_view GlyphSet::slot(std::size_t i) const {
    // The members are laid out in slot order; this table keeps that order in one place.
    static constexpr std::array<std::string_view GlyphSet::*, kSlotCount> kSlots = {
        &GlyphSet::corner_top_left,
        &GlyphSet::corner_top_right,
        &GlyphSet::corner_bottom_left,
        &GlyphSet::corner_bottom_right,
        &GlyphSet::line_horizontal,
        &GlyphSet::line_vertical,
        &GlyphSet::bar_heavy,
        &GlyphSet::eighth_1,
        &GlyphSet::eighth_2,
        &GlyphSet::eighth_3,
        &GlyphSet::eighth_4,
        &GlyphSet::eighth_5,
        &GlyphSet::eighth_6,
        &GlyphSet::eighth_7,
        &GlyphSet::cell_full,
        &GlyphSet::cell_empty,
        &GlyphSet::tally_done,
        &GlyphSet::tally_skipped,
        &GlyphSet::tally_mismatch,
        &GlyphSet::tally_failed,
        &GlyphSet::share_first,
        &GlyphSet::share_second,
        &GlyphSet::share_rest,
        &GlyphSet::placeholder,
        &GlyphSet::spark_0,
        &GlyphSet::spark_1,
        &GlyphSet::spark_2,
        &GlyphSet::spark_3,
        &GlyphSet::spark_4,
        &GlyphSet::spark_5,
        &GlyphSet::spark_6,
        &GlyphSet::spark_7,
        &GlyphSet::phase_transfer,
        &GlyphSet::phase_resume,
        &GlyphSet::phase_redirect,
        &GlyphSet::quadrant_0,
        &GlyphSet::quadrant_1,
        &GlyphSet::quadrant_2,
        &GlyphSet::quadrant_3,
        &GlyphSet::phase_retry,
        &GlyphSet::queued,
        &GlyphSet::kind_archive,
        &GlyphSet::kind_document,
        &GlyphSet::kind_media,
        &GlyphSet::kind_image,
        &GlyphSet::kind_data,
        &GlyphSet::kind_other,
        &GlyphSet::folder,
        &GlyphSet::mark_ok,
        &GlyphSet::mark_skip,
        &GlyphSet::mark_warn,
        &GlyphSet::mark_fail,
        &GlyphSet::mark_stop,
        &GlyphSet::mark_mismatch,
        &GlyphSet::dot_full,
        &GlyphSet::dot_empty,
        &GlyphSet::separator,
        &GlyphSet::ellipsis,
        &GlyphSet::arrow,
    };
    // The eighth, spark and quadrant helpers add their offset before they come here, so this check
    // catches only slots past 58. quadrant(4) would be slot 39, the retry glyph, without an error;
    // callers keep their own index in range, as the spinner does with counter % 4.
    if (i >= kSlotCount)
        throw std::out_of_range("glyph slot out of range");
    // The table holds pointers to members, not glyphs, so one table serves both sets.
    return this->*kSlots[i];
}

// The reference is to a constant with static storage, so callers may keep it.
const GlyphSet& glyph_set(const TerminalCaps& caps) {
    return caps.ascii_only ? kAsciiGlyphs : kUnicodeGlyphs;
}

}  // namespace larkfetch
