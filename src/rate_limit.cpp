/*
 * Parses a rate in stages: whitespace check, leading digits, unit suffix, then number and
 * multiplication. The order decides which reason the user sees when several apply, and each
 * refusal carries the whole input.
 */
#include "rate_limit.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#include "utils/ascii.hpp"
#include "utils/unicode.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

std::optional<std::uint64_t> unit_multiplier(std::string_view suffix) {
    static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> units{{
        {"", 1},
        {"b", 1},
        {"k", 1024},
        {"kb", 1024},
        {"m", 1024 * 1024},
        {"mb", 1024 * 1024},
        {"g", 1024 * 1024 * 1024},
        {"gb", 1024 * 1024 * 1024},
    }};
    // The empty name matches a bare number, so "500" gets multiplier 1; case is ignored, so "k"
    // and "K" are equal.
    for (const auto& [name, mult] : units)
        if (ascii_iequals(suffix, name))
            return mult;
    return std::nullopt;
}

}  // namespace

Result<ByteRate> parse_limit_rate(std::string_view text) {
    auto refuse = [&](std::string reason) -> Result<ByteRate> {
        return unexpected(AppError::InvalidRateLimit{std::string(text), std::move(reason)});
    };
    if (text.empty())
        return refuse("rate must not be empty");

    // Judged on the whole text first, so "5 K" reads as a whitespace problem, not a unit one.
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar c = utf8::decode(text, i);
        // Invalid UTF-8 is passed over here; the digit or suffix checks below refuse it.
        if (c.valid && is_white_space(c.value))
            return refuse("rate must not contain whitespace");
        i += c.length;
    }

    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0) {
        if (text[0] == '+' || text[0] == '-')
            return refuse("rate must be a positive integer without a sign");
        if (text[0] == '.')
            return refuse("decimal values are not supported; use a whole number");
        return refuse(
            "expected a positive integer with an optional unit suffix (B, K, KB, M, MB, G, GB)");
    }

    // For "1.5M" the digits stop at "1" and the suffix is ".5M", which gets the decimal message
    // below.
    const std::string_view suffix = text.substr(digits);
    const auto multiplier = unit_multiplier(suffix);
    if (!multiplier) {
        // front() needs a non-empty suffix, which holds because an empty one always has a
        // multiplier.
        if (suffix.front() == '.')
            return refuse("decimal values are not supported; use a whole number");
        return refuse("unknown unit suffix '" + std::string(suffix) +
                      "'; expected B, K, KB, M, MB, G, or GB");
    }

    std::uint64_t number = 0;
    // At least one digit is present and the range holds nothing else, so out of range is the only
    // possible failure.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + digits, number);
    (void)ptr;
    if (ec == std::errc::result_out_of_range)
        return refuse("rate exceeds maximum supported value");
    if (number == 0)
        return refuse("rate must be greater than zero");

    std::uint64_t product = 0;
    // "5K" gives 5 * 1024 = 5120; "17179869184G" is 2^34 * 2^30 = 2^64, one more than 64 bits can
    // hold, and is refused.
    if (__builtin_mul_overflow(number, *multiplier, &product))
        return refuse("rate exceeds maximum supported value");
    return ByteRate{product};
}

}  // namespace larkfetch
