/*
 * Turns the directory a run was given into a canonical root, or into an error that tells the cases
 * apart: empty, unreachable, broken link, missing, or not a directory. The two modes share one
 * routine and differ in their labels and in whether a missing directory is created.
 */
#include "downloader/directories.hpp"

#include <fmt/format.h>

#include "downloader/fs_safety.hpp"
#include "platform/fs.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kEmpty = "{} directory path must not be empty";
constexpr std::string_view kAccess = "Failed to access {} directory '{}': {}";
constexpr std::string_view kBrokenLink = "{} path '{}' is a broken symlink";
constexpr std::string_view kCreate = "Failed to create {} directory '{}': {}";
constexpr std::string_view kMissing = "{} directory '{}' does not exist";
constexpr std::string_view kNotDirectory = "{} path '{}' exists and is not a directory";

AppError fs_error(std::string text) {
    return AppError::FileSystem{std::move(text)};
}

}  // namespace

Result<std::string> prepare_labelled_dir(std::string_view path, std::string_view capital_label,
                                         std::string_view label, bool create) {
    if (path.empty())
        return unexpected(fs_error(fmt::format(kEmpty, capital_label)));
    const std::string text(path);
    // Links are followed first, so a symlink to a directory is accepted as one.
    auto followed = stat_path(text, true);
    if (!followed) {
        // Only "not found" goes on to the missing-path cases; a failure such as denied access must
        // not lead to an attempt to create the directory.
        if (!is_not_found(followed.error()))
            return unexpected(fs_error(fmt::format(kAccess, label, path, followed.error().text())));
        // Following the path found nothing, so if the entry itself can be examined, it is a link
        // without a target. This has to be settled before creation is tried.
        if (stat_path(text, false))
            return unexpected(fs_error(fmt::format(kBrokenLink, capital_label, path)));
        if (!create)
            return unexpected(fs_error(fmt::format(kMissing, capital_label, path)));
        if (auto made = create_directories(text); !made)
            return unexpected(fs_error(fmt::format(kCreate, label, path, made.error().text())));
        // Canonicalised only after creation, when there is a directory to resolve.
        return canonical_root(path);
    }
    if (followed->kind != EntryKind::Directory)
        return unexpected(fs_error(fmt::format(kNotDirectory, capital_label, path)));
    auto canonical = canonical_root(path);
    if (!canonical)
        return canonical;
    if (!create) {
        // A directory that cannot be searched cannot be checked either.
        if (auto dot = stat_path(*canonical + "/.", true); !dot)
            return unexpected(fs_error(fmt::format(kAccess, label, path, dot.error().text())));
    }
    return canonical;
}

Result<std::string> prepare_output_dir(std::string_view path) {
    return prepare_labelled_dir(path, "Output", "output", true);
}

Result<std::string> prepare_check_dir(std::string_view path) {
    return prepare_labelled_dir(path, "Check", "check", false);
}

Result<std::string> resolve_target_dir(const std::optional<std::string>& output_dir, bool check) {
    // Only an absent option becomes "."; a present but empty string passes through and is refused
    // as empty.
    const std::string_view path = output_dir ? std::string_view(*output_dir) : ".";
    return check ? prepare_check_dir(path) : prepare_output_dir(path);
}

}  // namespace larkfetch
