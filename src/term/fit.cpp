/*
 * Fits text to a number of terminal columns, measuring display width rather than bytes. Text that
 * is too wide loses its middle or its end, and a styled line loses what lies past the limit while
 * the remaining spans keep their styles. The middle cut works on decoded characters, so it never
 * splits the bytes of one.
 */
#include "term/fit.hpp"

#include <vector>

#include "utils/format.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

struct Char {
    std::size_t start;
    std::size_t length;
    std::size_t width;
};

std::vector<Char> chars_of(std::string_view text) {
    std::vector<Char> out;
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar s = utf8::decode(text, i);
        out.push_back({i, s.length, char_width(s.value)});
        i += s.length;
    }
    return out;
}

}  // namespace

std::string truncate_middle(std::string_view text, std::size_t budget, std::string_view ellipsis) {
    if (budget == 0)
        return {};
    if (display_width(text) <= budget)
        return std::string(text);
    const std::size_t ellipsis_width = display_width(ellipsis);
    // The subtraction below needs an ellipsis narrower than the budget, or it would wrap.
    if (ellipsis_width >= budget)
        return truncate_to_width(ellipsis, budget);

    const std::size_t room = budget - ellipsis_width;
    // The tail gets the odd column: a budget of 10 with "..." leaves room 7, head 3 and tail 4, so
    // "abcdefghijklmnop" becomes "abc...mnop".
    const std::size_t head_columns = room / 2;
    const std::size_t tail_columns = room - head_columns;
    const std::vector<Char> chars = chars_of(text);

    // The head takes characters while they fit, zero-width ones after a full head included.
    std::size_t head_end = 0, used = 0;
    for (; head_end < chars.size(); ++head_end) {
        if (used + chars[head_end].width > head_columns)
            break;
        used += chars[head_end].width;
    }
    // The tail takes characters from the end while they fit, and stops at a zero-width one
    // once it is full. It must not start with a combining mark whose base was cut off.
    std::size_t tail_start = chars.size();
    used = 0;
    // Stopping at head_end keeps the two parts from overlapping.
    while (tail_start > head_end) {
        const Char& c = chars[tail_start - 1];
        if (used + c.width > tail_columns || (c.width == 0 && used == tail_columns))
            break;
        used += c.width;
        --tail_start;
    }
    // A mark can be left in front when it was taken with one column to spare and its two-column
    // base then did not fit.
    while (tail_start < chars.size() && chars[tail_start].width == 0)
        ++tail_start;

    std::string out(text.substr(0, head_end < chars.size() ? chars[head_end].start : text.size()));
    out += ellipsis;
    if (tail_start < chars.size())
        out += text.substr(chars[tail_start].start);
    return out;
}

std::string pad_to_width(std::string_view text, std::size_t width) {
    const std::size_t w = display_width(text);
    // Also keeps width - w from wrapping below.
    if (w >= width)
        return truncate_to_width(text, width);
    std::string out(text);
    out.append(width - w, ' ');
    return out;
}

Line truncate_line(Line line, std::size_t width, EmptyCut empty_cut) {
    Line out;
    std::size_t used = 0;
    for (Span& span : line.spans) {
        if (used >= width)
            break;
        const std::size_t w = display_width(span.text);
        // Spans that fit are moved over whole; the first that does not is cut and ends the line:
        // at width 5, "abc" and "defg" give "abc" and "de".
        if (used + w <= width) {
            used += w;
            out.spans.push_back(std::move(span));
            continue;
        }
        std::string cut = truncate_to_width(span.text, width - used);
        // With one column left and a two-column character next, the cut can come out empty; Keep
        // then retains an empty span with that style.
        if (!cut.empty() || empty_cut == EmptyCut::Keep)
            out.spans.push_back(Span{std::move(cut), span.style});
        break;
    }
    return out;
}

}  // namespace larkfetch
