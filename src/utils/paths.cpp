#include "utils/paths.hpp"

#include <array>
#include <vector>

#include "utils/ascii.hpp"
#include "utils/format.hpp"
#include "utils/text.hpp"
#include "utils/unicode.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

// Names Windows resolves to devices whatever the folder, with or without an extension.
// The superscript digits are the two-byte UTF-8 forms of U+00B9, U+00B2 and U+00B3.
constexpr std::array<std::string_view, 33> kDeviceNames = {
    "CON",  "PRN",  "AUX",         "NUL",         "CONIN$",      "CONOUT$",     "CLOCK$",
    "COM0", "COM1", "COM2",        "COM3",        "COM4",        "COM5",        "COM6",
    "COM7", "COM8", "COM9",        "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT0",
    "LPT1", "LPT2", "LPT3",        "LPT4",        "LPT5",        "LPT6",        "LPT7",
    "LPT8", "LPT9", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3",
};

// Characters Windows refuses in a name: the C0 controls, DEL and eight punctuation marks.
bool is_refused_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
        return true;
    switch (c) {
        case '"':
        case '*':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_dot_or_space(char32_t c) {
    return c == U'.' || is_white_space(c);
}

std::string sanitize_component(std::string_view raw) {
    std::string part(raw);
    for (char& c : part) {
        if (is_refused_char(c))
            c = '_';
    }
    // Windows drops trailing dots and spaces on its own, so "name." and "name" would be one
    // file; leading dots stay because ".hidden" is an ordinary name there.
    const std::string_view rest = trim_end_if(trim_start_white_space(part), is_dot_or_space);
    // Nothing left: ".", ".." and names of only dots and spaces. Never drop the component,
    // that would move the file to another folder.
    if (rest.empty())
        return "_";

    const std::size_t dot = rest.find('.');
    const std::string_view stem = trim_end_if(rest.substr(0, dot), is_white_space);
    if (is_windows_device_name(stem)) {
        std::string out(stem);
        out += '_';
        if (dot != std::string_view::npos)
            out += rest.substr(dot);
        return out;
    }
    return std::string(rest);
}

// The components of a path for comparison: empty and "." components carry no meaning here.
// ".." is kept as a name (resolving it would need the file system).
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p) {
        if (c.empty() || c == ".")
            continue;
        out.push_back(c);
    }
    return out;
}

}  // namespace

bool is_windows_device_name(std::string_view name) {
    for (std::string_view reserved : kDeviceNames) {
        if (ascii_iequals(name, reserved))
            return true;
    }
    return false;
}

SanitizedPath sanitize_relative_path(std::string_view remote_name) {
    std::string result;
    std::size_t pos = 0;
    while (pos <= remote_name.size()) {
        std::size_t slash = remote_name.find('/', pos);
        if (slash == std::string_view::npos)
            slash = remote_name.size();
        const std::string_view raw = remote_name.substr(pos, slash - pos);
        pos = slash + 1;
        if (raw.empty())
            continue;
        if (!result.empty())
            result += '/';
        result += sanitize_component(raw);
    }
    // Nothing but slashes (or nothing at all): the file still needs a name.
    if (result.empty())
        return {"_", true};
    const bool changed = result != remote_name;
    return {std::move(result), changed};
}

std::string display_path_with_home(const std::filesystem::path& path,
                                   std::optional<std::string_view> home) {
    if (!home || home->empty() || !is_valid_utf8(*home))
        return display_text(path);
    const auto home_parts = components(std::filesystem::path(*home));
    const auto path_parts = components(path);
    if (home_parts.size() > path_parts.size())
        return display_text(path);
    for (std::size_t i = 0; i < home_parts.size(); ++i) {
        if (home_parts[i] != path_parts[i])
            return display_text(path);
    }
    if (home_parts.size() == path_parts.size())
        return "~";
    std::filesystem::path rest;
    for (std::size_t i = home_parts.size(); i < path_parts.size(); ++i)
        rest /= path_parts[i];
    return "~/" + display_text(rest);
}

}  // namespace larkfetch
