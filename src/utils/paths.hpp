#pragma once
// Local names for remote files, and paths shortened for display.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkfetch {

// A relative local path with "/" between its components: never empty, no empty component,
// no "." or ".." component, nothing a Windows file system refuses. `changed` is true exactly
// when `path` differs from the name it was made from.
struct SanitizedPath {
    std::string path;
    bool changed = false;

    bool operator==(const SanitizedPath&) const = default;
};

// Turns a file name from the item's metadata into a relative local path. Never fails.
SanitizedPath sanitize_relative_path(std::string_view remote_name);

// True when the text is one of the 33 reserved Windows device names ("CON", "COM1", "LPT³",
// ...). ASCII letters match without regard to case; every other byte must match exactly.
bool is_windows_device_name(std::string_view name);

// "~" for the home directory itself, "~/rest" below it, otherwise the path as text. `home` is
// the value of HOME, which the caller reads (std::nullopt: unset); an unset, empty or non-UTF-8
// home directory shows every path unchanged.
std::string display_path_with_home(const std::filesystem::path& path,
                                   std::optional<std::string_view> home);

}  // namespace larkfetch
