#pragma once
// The two glyph sets: every glyph the program draws, in a Unicode and a plain ASCII form.

#include <cstddef>
#include <span>
#include <string_view>

#include "term/caps.hpp"

namespace larkfetch {

// 59 glyphs in fixed slots (the member order is the slot order) plus the spinner frames.
struct GlyphSet {
    std::string_view corner_top_left, corner_top_right, corner_bottom_left, corner_bottom_right;
    std::string_view line_horizontal, line_vertical, bar_heavy;
    std::string_view eighth_1, eighth_2, eighth_3, eighth_4, eighth_5, eighth_6, eighth_7;
    std::string_view cell_full, cell_empty;
    std::string_view tally_done, tally_skipped, tally_mismatch, tally_failed;
    std::string_view share_first, share_second, share_rest;
    std::string_view placeholder;
    std::string_view spark_0, spark_1, spark_2, spark_3, spark_4, spark_5, spark_6, spark_7;
    std::string_view phase_transfer, phase_resume, phase_redirect;
    std::string_view quadrant_0, quadrant_1, quadrant_2, quadrant_3;
    std::string_view phase_retry, queued;
    std::string_view kind_archive, kind_document, kind_media, kind_image, kind_data, kind_other;
    std::string_view folder;
    std::string_view mark_ok, mark_skip, mark_warn, mark_fail, mark_stop, mark_mismatch;
    std::string_view dot_full, dot_empty, separator, ellipsis, arrow;
    std::span<const std::string_view> spinner_frames;

    static constexpr std::size_t kSlotCount = 59;

    // The glyph in slot `i` (0 to 58).
    std::string_view slot(std::size_t i) const;
    // The partial bar cell of n eighths, 1 to 7.
    std::string_view eighth(std::size_t n) const { return slot(6 + n); }
    // The sparkline level 0 to 7.
    std::string_view spark(std::size_t level) const { return slot(24 + level); }
    // Quadrant spinner frame 0 to 3.
    std::string_view quadrant(std::size_t n) const { return slot(35 + n); }
};

extern const GlyphSet kUnicodeGlyphs;
extern const GlyphSet kAsciiGlyphs;

// The ASCII set when the terminal is ASCII-only, else the Unicode set.
const GlyphSet& glyph_set(const TerminalCaps& caps);

}  // namespace larkfetch
