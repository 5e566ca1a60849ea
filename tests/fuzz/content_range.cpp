// The Content-Range header of a range answer. An accepted range has start <= end < total,
// and writing it out again reads back the same range.

#include <fmt/format.h>

#include "fuzz_support.hpp"
#include "net/content_range.hpp"

// Parses the input as a header value, checks the bounds of a satisfied range, then writes the
// value in one fixed form and parses that again, so the comparison is between parsed values and
// not spellings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    const std::string_view text = fuzz::as_text(data, size);
    (void)parse_decimal_u64(text);
    const auto range = parse_content_range(text);
    // Rejected input is a normal outcome and ends the run without a check.
    if (!range)
        return 0;
    std::string written;
    if (const auto* satisfied = std::get_if<ContentRange::Satisfied>(&range->value)) {
        fuzz::check(satisfied->start <= satisfied->end, "an accepted range has start <= end", text);
        // The end is inclusive: with a total of 5 the last accepted end is 4. An unknown total
        // sets no limit.
        fuzz::check(!satisfied->total || satisfied->end < *satisfied->total,
                    "an accepted range ends before its total", text);
        written = satisfied->total ? fmt::format("bytes {}-{}/{}", satisfied->start, satisfied->end,
                                                 *satisfied->total)
                                   : fmt::format("bytes {}-{}/*", satisfied->start, satisfied->end);
    } else {
        // std::get throws if the value holds anything but Unsatisfied here.
        written =
            fmt::format("bytes */{}", std::get<ContentRange::Unsatisfied>(range->value).total);
    }
    // Whole results are compared, so written text that fails to parse also fails this check.
    fuzz::check(parse_content_range(written) == range, "a written range reads back the same",
                written);
    return 0;
}
