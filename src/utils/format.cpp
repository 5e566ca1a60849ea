/*
 * Turns raw numbers and byte strings into the short texts used in reports. The number formatters
 * test rising thresholds, so the order of their checks decides the unit. The text helpers walk
 * UTF-8 one character at a time through next_scalar and measure with char_width, so cutting and
 * measuring agree on widths.
 */
#include "utils/format.hpp"

#include <cmath>

#include <fmt/format.h>
#include <utf8proc.h>

#include "utils/utf8.hpp"

namespace larkfetch {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024)
        return fmt::format("{}B", bytes);
    const double n = static_cast<double>(bytes);
    if (bytes < 1048576ULL)
        return fmt::format("{:.2f}KB", n * (1.0 / 1024.0));
    if (bytes < 1073741824ULL)
        return fmt::format("{:.2f}MB", n * (1.0 / 1048576.0));
    return fmt::format("{:.2f}GB", n * (1.0 / 1073741824.0));
}

// A negative duration counts as zero, which also keeps the unsigned casts from wrapping. Fractions
// are cut, not rounded: 59.999 s leaves 999000000 / 10000000 = 99, giving "59.99s" and not
// "60.00s".
std::string format_duration(std::chrono::nanoseconds d) {
    if (d.count() < 0)
        d = std::chrono::nanoseconds::zero();
    const auto s = static_cast<std::uint64_t>(d.count() / 1'000'000'000);
    const auto ns = static_cast<std::uint64_t>(d.count() % 1'000'000'000);
    if (s < 60)
        return fmt::format("{}.{:02}s", s, ns / 10'000'000);
    if (s < 3600)
        return fmt::format("{}m {}s", s / 60, s % 60);
    return fmt::format("{}h {}m {}s", s / 3600, (s % 3600) / 60, s % 60);
}

std::string format_rate(double x) {
    // NaN fails every comparison, so without the isfinite test it would fall through to the GB
    // branch.
    if (!std::isfinite(x) || x < 1.0)
        return "---";
    if (x < 1024.0)
        return fmt::format("{:.0f} B/s", x);
    double v;
    const char* unit;
    if (x < 1048576.0) {
        v = x / 1024.0;
        unit = "KB";
    } else if (x < 1073741824.0) {
        v = x / 1048576.0;
        unit = "MB";
    } else {
        v = x / 1073741824.0;
        unit = "GB";
    }
    if (v < 100.0)
        return fmt::format("{:.1f} {}/s", v, unit);
    return fmt::format("{:.0f} {}/s", v, unit);
}

std::string format_eta(std::optional<std::uint64_t> t) {
    if (!t)
        return "--:--";
    if (*t < 3600)
        return fmt::format("{:02}:{:02}", *t / 60, *t % 60);
    // 360000 s is 100 hours, so the longest time spelled out is "99h59m".
    if (*t < 360000)
        return fmt::format("{}h{:02}m", *t / 3600, (*t % 3600) / 60);
    return ">99h";
}

namespace {

// Walks one character forward; invalid bytes count as U+FFFD, one byte each.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    const utf8::Scalar s = utf8::decode(text, i);
    i += s.length;
    return s.value;
}

}  // namespace

std::size_t char_width(char32_t c) {
    if (c >= 0x20 && c <= 0x7E)
        return 1;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return 0;
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    return w > 0 ? static_cast<std::size_t>(w) : 0;
}

std::string truncate_to_width(std::string_view text, std::size_t budget) {
    // The loop alone would keep leading zero-width characters even with no columns to fill.
    if (budget == 0)
        return {};
    std::size_t total = 0, i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t c = next_scalar(text, i);
        // The character that crosses the budget is dropped whole: "a" and two wide characters add
        // up to 1, 3, 5, so a budget of 4 keeps the first two and fills three columns.
        total += char_width(c);
        if (total > budget)
            return std::string(text.substr(0, start));
    }
    return std::string(text);
}

std::size_t display_width(std::string_view text) {
    std::size_t total = 0, i = 0;
    while (i < text.size())
        total += char_width(next_scalar(text, i));
    return total;
}

// Counts characters rather than bytes, so the cut does not split a multi-byte one.
std::string short_hash(std::string_view text) {
    std::size_t i = 0;
    for (int n = 0; n < 8 && i < text.size(); ++n)
        next_scalar(text, i);
    return std::string(text.substr(0, i));
}

std::string display_text(const std::filesystem::path& path) {
    return utf8::replace_invalid(path.native());
}

}  // namespace larkfetch
