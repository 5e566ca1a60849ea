/*
 * Compiles the filter patterns into an include set and an exclude set, then trims a file list with
 * them. The build step comes first and reports bad patterns, which leaves the later step only
 * matching to do and one failure, an empty result. Names are normalised in a temporary copy, so
 * the files kept still carry their names as listed.
 */
#include "selection/filter.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace larkfetch {

namespace {

constexpr std::string_view kEmptyPattern = "pattern cannot be empty";
constexpr std::string_view kEmptyNegatedPattern = "negated pattern cannot be empty";

std::string candidate_name(std::string_view name) {
    while (name.starts_with('/'))
        name.remove_prefix(1);
    std::string candidate(name);
    std::replace(candidate.begin(), candidate.end(), '\\', '/');
    return candidate;
}

}  // namespace

Result<FileFilter> build_file_filter(const std::vector<std::string>& patterns) {
    FileFilter filter;
    std::vector<Glob> include, exclude;
    // A side without patterns leaves its optional empty. An empty include set would match no name,
    // so a filter of only "!x" would drop every file.
    bool include_used = false, exclude_used = false;
    for (const std::string& pattern : patterns) {
        if (pattern.empty())
            return unexpected(AppError::InvalidFilter{"", std::string(kEmptyPattern)});
        const bool negated = pattern.front() == '!';
        const std::string_view glob_text = std::string_view(pattern).substr(negated ? 1 : 0);
        if (negated && glob_text.empty())
            return unexpected(AppError::InvalidFilter{pattern, std::string(kEmptyNegatedPattern)});
        auto glob = Glob::compile(glob_text);
        if (!glob)
            return unexpected(AppError::InvalidFilter{pattern, glob.error().text()});
        filter.patterns.push_back(pattern);
        (negated ? exclude : include).push_back(std::move(*glob));
        (negated ? exclude_used : include_used) = true;
    }
    // Our matcher has no size limit of its own, so building a set cannot fail.
    if (include_used)
        filter.include.emplace(std::move(include));
    if (exclude_used)
        filter.exclude.emplace(std::move(exclude));
    return filter;
}

Result<std::vector<XmlFile>> apply_file_filter(const FileFilter& filter,
                                               std::vector<XmlFile> files) {
    // This comes before the empty check below, so an empty list without patterns is a success.
    if (filter.patterns.empty())
        return files;
    // An exclusion wins whatever the order of the patterns: with "!b*" and "*.mp3", "b.mp3" passes
    // the first test and is dropped by the second.
    std::erase_if(files, [&](const XmlFile& file) {
        const std::string candidate = candidate_name(file.name);
        if (filter.include && !filter.include->is_match(candidate))
            return true;
        return filter.exclude && filter.exclude->is_match(candidate);
    });
    if (files.empty())
        return unexpected(
            AppError::NoMatchingFiles{fmt::format("{}", fmt::join(filter.patterns, ", "))});
    return files;
}

}  // namespace larkfetch
