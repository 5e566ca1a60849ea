#pragma once
// Short text forms shared by every report: sizes, durations, rates, times left, width fitting.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkfetch {

// 1024-based: "0B", "1023B", "1.50KB", "1.00MB", "5120.00GB".
std::string format_size(std::uint64_t bytes);
// "4.07s", "1m 0s", "25h 1m 1s".
std::string format_duration(std::chrono::nanoseconds d);
// "---", "1 B/s", "1.5 KB/s", "100 MB/s"; a rate that is not finite is unknown ("---").
std::string format_rate(double bytes_per_second);
// "--:--", "00:59", "1h00m", ">99h".
std::string format_eta(std::optional<std::uint64_t> seconds);
// Longest prefix whose display width fits the column budget; no ellipsis added.
std::string truncate_to_width(std::string_view text, std::size_t budget);
// Display width of a text, by the same per-character rule as truncate_to_width.
std::size_t display_width(std::string_view text);
// Display width of one character in terminal columns: 0 for a control character or one
// without a width (a combining mark), 2 for a wide one.
std::size_t char_width(char32_t c);
// The first 8 characters (fewer for a shorter text).
std::string short_hash(std::string_view text);
// A path as text; bytes that are not valid UTF-8 show as U+FFFD.
std::string display_text(const std::filesystem::path& path);

}  // namespace larkfetch
