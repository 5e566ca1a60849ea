#pragma once
// The Content-Range header of a range answer: which bytes a 206 carries, or how long the
// server says the file is when it refuses a range (416).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace larkfetch {

struct ContentRange {
    // "bytes {start}-{end}/{total}" or "bytes {start}-{end}/*". A parsed value always has
    // start <= end, and end < total when the total is known.
    struct Satisfied {
        std::uint64_t start = 0;
        std::uint64_t end = 0;  // inclusive
        std::optional<std::uint64_t> total;
        bool operator==(const Satisfied&) const = default;
    };
    // "bytes */{total}".
    struct Unsatisfied {
        std::uint64_t total = 0;
        bool operator==(const Unsatisfied&) const = default;
    };
    using Value = std::variant<Satisfied, Unsatisfied>;

    Value value;
    bool operator==(const ContentRange&) const = default;
};

// The header value (none when the header is missing or is not visible ASCII) as a range, or
// none for anything that is not a well-formed, self-consistent byte range. The numbers are
// not compared with the request: that is the caller's judgement.
std::optional<ContentRange> parse_content_range(std::optional<std::string_view> header);

// A non-empty run of ASCII digits that fits 64 bits; no sign, no white space.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace larkfetch
