/*
 * Narrows an item's parsed file list and turns what is left into download addresses and local
 * paths. The list is passed by value from step to step, so records and their strings are moved
 * along rather than copied where possible. Direct-file selection also strips digests that cannot
 * be checked, and planning then carries the digest and the summation mark into each planned file.
 * Failures come back as error results, and no state is kept between calls.
 */
#include "selection/plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "utils/paths.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kSkippedPrivateLine = "skipped private file '{}' (no cookies supplied)";

// The result is a view into `name`, so the caller's string must outlive it. A name made only of
// slashes becomes empty.
std::string_view without_leading_slashes(std::string_view name) {
    while (name.starts_with('/'))
        name.remove_prefix(1);
    return name;
}

// Bytes a path segment may not hold as they are: controls, non-ASCII, space, and the
// characters that would end or reshape the segment or the path.
bool needs_segment_escape(unsigned char b) {
    if (b < 0x20 || b >= 0x7F)
        return true;
    // "%" is in the set because a name is taken literally: a file called "a%20b" is requested as
    // "a%2520b".
    constexpr std::string_view kSpecial = " \"#%/<>?\\^`{}";
    return kSpecial.find(static_cast<char>(b)) != std::string_view::npos;
}

void append_segment(std::string& path, std::string_view part) {
    // A root path already ends in its separator, and adding another would start the address path
    // with "//".
    if (path != "/")
        path += '/';
    for (const char c : part) {
        // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative
        // and not format as "%C3".
        const auto b = static_cast<unsigned char>(c);
        if (needs_segment_escape(b))
            path += fmt::format("%{:02X}", b);
        else
            path += c;
    }
}

// The service reads "[", "]" and "|" in a path literally only when they are escaped.
std::string escape_brackets_and_bars(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        if (c == '[')
            out += "%5B";
        else if (c == ']')
            out += "%5D";
        else if (c == '|')
            out += "%7C";
        else
            out += c;
    }
    return out;
}

}  // namespace

void drop_summation_digests(std::vector<XmlFile>& files, std::string_view identifier) {
    const std::string own_listing = fmt::format("{}_files.xml", identifier);
    for (XmlFile& f : files)
        if (f.summation || f.name == own_listing) {
            f.md5.reset();
            f.summation = true;
        }
}

Result<std::vector<XmlFile>> select_direct_file(std::vector<XmlFile> files, const ItemUrl& item) {
    if (item.is_download()) {
        const std::string_view target = without_leading_slashes(item.path);
        auto hit = std::find_if(files.begin(), files.end(), [&](const XmlFile& f) {
            return without_leading_slashes(f.name) == target;
        });
        // A second pass, not a combined test, so that a literal match anywhere in the list beats
        // an earlier record that matches only once decoded. For the path "a b", a record "a%20b"
        // is taken only if no record is named "a b". Names that fail to decode are passed over.
        if (hit == files.end()) {
            hit = std::find_if(files.begin(), files.end(), [&](const XmlFile& f) {
                const auto decoded = percent_decode_path(without_leading_slashes(f.name));
                return decoded && *decoded == target;
            });
        }
        if (hit == files.end())
            return unexpected(AppError::FileNotFound{item.path, item.identifier});
        // `hit` points into `files`, so the record is moved out before the assignment destroys the
        // old list.
        std::vector<XmlFile> one;
        one.push_back(std::move(*hit));
        files = std::move(one);
    }
    drop_summation_digests(files, item.identifier);
    return files;
}

Result<PrivateSkip> skip_private_files(std::vector<XmlFile> files, bool cookies_supplied,
                                       const VerboseLogger& logger) {
    PrivateSkip result;
    if (cookies_supplied) {
        result.kept = std::move(files);
        return result;
    }
    for (XmlFile& f : files) {
        if (is_private(f))
            result.skipped.push_back(std::move(f.name));
        else
            result.kept.push_back(std::move(f));
    }
    // Checked before any line is logged. An empty input list is no error: it gives an empty
    // result.
    if (result.kept.empty() && !result.skipped.empty())
        return unexpected(AppError::PrivateFilesOnly{result.skipped.size()});
    for (const std::string& name : result.skipped)
        log_verbose(logger, "metadata", kSkippedPrivateLine, name);
    return result;
}

std::string file_download_url(const Url& metadata_url, std::string_view name) {
    const std::string& href = metadata_url.href();
    const std::string_view base_path = metadata_url.path();
    // Counts the characters after the origin, with 1 each for "?" and "#". This relies on the
    // path, query and fragment having the same length here as in `href`.
    std::size_t tail = base_path.size();
    if (const auto q = metadata_url.query())
        tail += 1 + q->size();
    if (const auto f = metadata_url.fragment())
        tail += 1 + f->size();
    const std::string_view origin = std::string_view(href).substr(0, href.size() - tail);

    const auto last_slash = base_path.rfind('/');
    std::string path(last_slash == 0 || last_slash == std::string_view::npos
                         ? std::string_view("/")
                         : base_path.substr(0, last_slash));
    std::string_view rest = without_leading_slashes(name);
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // Dot parts would be resolved away by any URL parser; leaving them out keeps every
        // address inside the item's directory.
        if (part != "." && part != "..")
            append_segment(path, part);
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    // Runs over the whole path, since the part taken from the metadata address may hold these
    // characters too. Existing "%XX" escapes pass through unchanged.
    if (path.find_first_of("[]|") != std::string::npos)
        path = escape_brackets_and_bars(path);
    return fmt::format("{}{}", origin, path);
}

Result<DownloadPlan> plan_file_urls(std::vector<XmlFile> files, const Url& metadata_url,
                                    std::string_view output_dir,
                                    const PathCollisionCheck& find_collision) {
    DownloadPlan plan;
    plan.files.reserve(files.size());
    std::vector<CollisionEntry> entries;
    entries.reserve(files.size());
    for (XmlFile& f : files) {
        SanitizedPath local = sanitize_relative_path(f.name);
        if (local.changed)
            plan.renamed.emplace_back(f.name, local.path);
        plan.files.push_back(PlannedFile{f.size, file_download_url(metadata_url, f.name),
                                         local.path, std::move(f.md5), f.summation});
        // Must stay last in the loop: it moves out the name and local path that the steps above
        // still read.
        entries.push_back(CollisionEntry{std::move(f.name), std::move(local.path)});
    }
    if (auto distinct = find_collision(output_dir, entries); !distinct)
        return unexpected(std::move(distinct).error());
    return plan;
}

}  // namespace larkfetch
