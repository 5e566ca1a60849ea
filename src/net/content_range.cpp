/*
 * Turns a Content-Range value into a checked byte range, or into nothing as soon as one part
 * fails. parse_content_range cuts at the first space, slash and dash in turn, so "bytes
 * 0-499/1234" becomes the unit, 0, 499 and 1234. Each number goes through parse_decimal_u64, which
 * also serves callers with a plain decimal header value.
 */
#include "net/content_range.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "utils/ascii.hpp"
#include "utils/text.hpp"

namespace larkfetch {

namespace {

// Splits at the first `sep`; none when it does not occur.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        char sep) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos)
        return std::nullopt;
    // Later separators stay in the second half: "0-4-9" gives "0" and "4-9", and the latter then
    // fails as a number.
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still overflow: 18446744073709551616 is one too large and gives none.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<ContentRange> parse_content_range(std::optional<std::string_view> header) {
    if (!header)
        return std::nullopt;
    const std::string_view value = trim_white_space(*header);

    // Only the whole value is trimmed: a second space after the unit, or spaces around "-"
    // and "/", leave a part that is not a number.
    const auto unit_rest = split_once(value, ' ');
    if (!unit_rest || !ascii_iequals(unit_rest->first, "bytes"))
        return std::nullopt;
    const auto range_total = split_once(unit_rest->second, '/');
    if (!range_total)
        return std::nullopt;
    const auto [range, total_text] = *range_total;

    if (range == "*") {
        const auto total = parse_decimal_u64(total_text);
        if (!total)
            return std::nullopt;
        return ContentRange{ContentRange::Unsatisfied{*total}};
    }

    const auto start_end = split_once(range, '-');
    if (!start_end)
        return std::nullopt;
    const auto start = parse_decimal_u64(start_end->first);
    const auto end = parse_decimal_u64(start_end->second);
    // Both ends are inclusive, so "0-0" is a valid range of one byte.
    if (!start || !end || *end < *start)
        return std::nullopt;
    if (total_text == "*")
        return ContentRange{ContentRange::Satisfied{*start, *end, std::nullopt}};
    const auto total = parse_decimal_u64(total_text);
    // The end is an index and must stay below the total: "0-499/500" passes, "0-500/500" does not.
    if (!total || *end >= *total)
        return std::nullopt;
    return ContentRange{ContentRange::Satisfied{*start, *end, *total}};
}

}  // namespace larkfetch
