#pragma once
// The -f/--filter patterns: compiled once before any request, applied to the file list after
// the metadata has arrived.

#include <optional>
#include <string>
#include <vector>

#include "archive_metadata.hpp"
#include "errors.hpp"
#include "selection/glob.hpp"

namespace larkfetch {

struct FileFilter {
    std::vector<std::string> patterns;  // as typed, in command-line order, "!" included
    std::optional<GlobSet> include;     // present when a pattern has no leading "!"
    std::optional<GlobSet> exclude;     // present when a pattern starts with "!"
};

// Compiles every pattern; the first bad one fails the whole filter with `InvalidFilter`.
// A pattern starting with "!" excludes the names its rest matches (only one "!" is removed).
Result<FileFilter> build_file_filter(const std::vector<std::string>& patterns);

// Keeps, in order, the files whose name (leading "/" removed, "\" read as "/") passes the
// filter: included when there are include patterns, never excluded. With no patterns the list
// is returned unchanged; when nothing is left the result is `NoMatchingFiles`.
Result<std::vector<XmlFile>> apply_file_filter(const FileFilter& filter,
                                               std::vector<XmlFile> files);

}  // namespace larkfetch
