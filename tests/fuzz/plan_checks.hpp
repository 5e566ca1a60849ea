#pragma once
// The properties of a file's planned download address and local path, shared by the targets
// that reach them: the address stays under /download/<item>/ of the service host, and the
// local path is one the path rules accept, so it can never leave the output root.

#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "url/url.hpp"
#include "utils/paths.hpp"

namespace larkfetch::fuzz {

inline void check_download_url(std::string_view address, std::string_view identifier) {
    const auto url = Url::parse(address);
    check(url.has_value(), "a download address parses", address);
    check(url->href() == address, "a download address is written as the parser writes it", address);
    check(url->scheme() == "https" && url->host() == "archive.org" && !url->port() &&
              !url->has_credentials(),
          "a download address is on the service host", address);
    // A name of dot parts only ("." or "a/..") leaves the item's directory itself: its parts are
    // skipped, never resolved, so no name reaches above it.
    const std::string item_dir = "/download/" + std::string(identifier);
    check(url->path() == item_dir || url->path().starts_with(item_dir + "/"),
          "a download address stays within the item's directory", address);
    check(!url->query() && !url->fragment(), "a download address has no query or fragment",
          address);
}

inline void check_local_path(std::string_view path) {
    check(!path.empty() && !path.starts_with('/'), "a local path is relative", path);
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(start, slash - start);
        check(!part.empty() && part != "." && part != "..",
              "a local path has no empty, \".\" or \"..\" component", path);
        for (const char c : part) {
            const auto u = static_cast<unsigned char>(c);
            check(u >= 0x20 && u != 0x7F &&
                      std::string_view("\"*:<>?\\|").find(c) == std::string_view::npos,
                  "a local path holds no character Windows refuses", path);
        }
        check(!part.ends_with('.') && !part.ends_with(' '),
              "a local path component does not end in a dot or a space", path);
        auto stem = part.substr(0, part.find('.'));
        while (stem.ends_with(' '))
            stem.remove_suffix(1);
        check(!is_windows_device_name(stem), "a local path names no device", path);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    const SanitizedPath again = sanitize_relative_path(path);
    check(again.path == path && !again.changed, "a sanitised path is left as it is", path);
}

}  // namespace larkfetch::fuzz
