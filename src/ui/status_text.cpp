/*
 * Builds the strings of a one-line progress display: an animated frame that is redrawn in place
 * and the line that ends it. A text may hold escape sequences, so it is walked piece by piece and
 * only the character pieces count towards its width. No state is kept between calls: the caller
 * passes the frame counter, and a frame is put together from the clearing sequence, the glyph and
 * the fitted text.
 */
#include "ui/status_text.hpp"

#include <fmt/format.h>

#include "term/paint.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/format.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One piece of a styled text: an escape sequence (ESC up to and including the first ASCII
// letter after it) or one character.
struct Piece {
    std::size_t length;
    bool escape;
};

// Needs `at` below the text's size. In "\x1b[32m" the '[' and the digits are passed over and 'm'
// ends the piece, 5 bytes long; a sequence without a final letter takes the rest of the text.
Piece next_piece(std::string_view text, std::size_t at) {
    if (text[at] == '\x1b') {
        std::size_t end = at + 1;
        while (end < text.size() && !is_ascii_letter(text[end]))
            ++end;
        if (end < text.size())
            ++end;
        return {end - at, true};
    }
    return {utf8::decode(text, at).length, false};
}

std::size_t visible_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Piece p = next_piece(text, i);
        if (!p.escape)
            width += display_width(text.substr(i, p.length));
        i += p.length;
    }
    return width;
}

}  // namespace

std::string fit_status_text(std::string_view text, std::uint16_t width, std::string_view ellipsis) {
    if (width <= 3)
        return {};
    const std::size_t budget = width - 3u;
    if (visible_width(text) <= budget)
        return std::string(text);

    // With width 10 the budget is 7, so "downloading" becomes "downlo…" with a one-column ellipsis
    // and "down..." with the three-column ASCII one.
    const std::size_t ellipsis_width = display_width(ellipsis);
    const std::size_t inner = budget > ellipsis_width ? budget - ellipsis_width : 0;
    std::string out;
    std::size_t used = 0;
    bool kept_escape = false;
    for (std::size_t i = 0; i < text.size();) {
        const Piece p = next_piece(text, i);
        const std::string_view piece = text.substr(i, p.length);
        if (p.escape) {
            kept_escape = true;
        } else {
            const std::size_t w = display_width(piece);
            if (used + w > inner)
                break;
            used += w;
        }
        out += piece;
        i += p.length;
    }
    // On a budget narrower than the ellipsis, such as 1 column for "...", it is left out rather
    // than overrun the line.
    if (budget >= ellipsis_width)
        out += ellipsis;
    // The cut may have dropped the text's own reset, and its style would then run on into later
    // output. The reset follows the ellipsis, which so keeps the style in force at the cut.
    if (kept_escape)
        out += kSgrReset;
    return out;
}

std::string spinner_glyph(SpinnerStyle style, std::uint64_t counter, const TerminalCaps& caps) {
    const GlyphSet& glyphs = glyph_set(caps);
    if (style == SpinnerStyle::Quadrant) {
        return paint_styled(glyphs.quadrant(counter % 4), success_style(caps), caps);
    }
    // The sets differ in frame count, so the modulus comes from the set: counter 13 gives frame 3
    // of the 10 Unicode frames and frame 1 of the 4 ASCII ones.
    const auto& frames = glyphs.spinner_frames;
    return paint_amber(frames[counter % frames.size()], caps);
}

std::string spinner_frame(SpinnerStyle style, std::uint64_t counter, const TerminalCaps& caps,
                          std::string_view text, std::uint16_t width) {
    return fmt::format("{}{} {}", kClearLine, spinner_glyph(style, counter, caps),
                       fit_status_text(text, width, glyph_set(caps).ellipsis));
}

// Neither clears the line nor fits the message to a width; a spinner frame still on the line has
// to be cleared first with kClearLine.
std::string status_result_line(std::string_view message, const TerminalCaps& caps) {
    const std::string mark = paint_styled(glyph_set(caps).mark_ok, success_style(caps), caps);
    return fmt::format("{} {}\n", mark, message);
}

}  // namespace larkfetch
