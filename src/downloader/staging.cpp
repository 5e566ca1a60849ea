#include "downloader/staging.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "downloader/fs_safety.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kNonRegularPart = "Refusing non-regular partial file '{}'";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kPartInUse = "Partial file '{}' is in use by another download";

AppError fs_error(std::string text) {
    return AppError::FileSystem{std::move(text)};
}

// The walk below the root as it stands now, canonicalised afresh.
Result<WalkedTarget> walk_from_root(std::string_view root, std::string_view relative,
                                    bool allow_missing) {
    auto opened = open_canonical_root(root);
    if (!opened)
        return unexpected(std::move(opened).error());
    auto walked = walk_under_root(std::move(*opened), relative, allow_missing);
    if (!walked)
        return unexpected(std::move(walked).error().error);
    return std::move(*walked);
}

// A missing parent directory gives the system's own not-found text, as an open by name would.
Result<int> parent_of(const WalkedTarget& walked) {
    if (!walked.parent.valid())
        return unexpected(from_io_error(IoError::from_errno(ENOENT)));
    return walked.parent.get();
}

}  // namespace

std::string part_path(std::string_view path) {
    return fmt::format("{}{}", path, kPartSuffix);
}

namespace {

// Opens the walked staging file, judges it through the descriptor and takes its lock. The
// lock is taken on what the open found; a name that no longer leads to that file by then was
// removed or replaced by the run that held it, and the file is that run's.
Result<std::optional<UniqueFd>> open_and_lock(const WalkedTarget& walked, CreateMode mode) {
    auto parent = parent_of(walked);
    if (!parent)
        return unexpected(std::move(parent).error());
    const std::string& path = walked.target.path;
    auto file = open_write_at(*parent, walked.name, mode);
    if (!file) {
        // ELOOP: a link swapped in after the walk; ENXIO: a FIFO without a reader.
        const int code = os_error_code(file.error());
        if (code == ELOOP || code == ENXIO)
            return unexpected(fs_error(fmt::format(kNonRegularPart, path)));
        if (mode == CreateMode::OpenExisting && code == ENOENT)
            return std::nullopt;
        return unexpected(from_io_error(file.error()));
    }
    auto info = stat_fd(file->get());
    if (!info)
        return unexpected(from_io_error(info.error()));
    if (info->kind != EntryKind::Regular)
        return unexpected(fs_error(fmt::format(kNonRegularPart, path)));
    if (auto r = set_blocking(file->get()); !r)
        return unexpected(from_io_error(r.error()));
    auto locked = try_lock_exclusive(file->get());
    if (!locked)
        return unexpected(from_io_error(locked.error()));
    if (!*locked)
        return unexpected(fs_error(fmt::format(kPartInUse, path)));
    auto same = same_file_at(*parent, walked.name, file->get());
    if (!same)
        return unexpected(from_io_error(same.error()));
    if (!*same)
        return unexpected(fs_error(fmt::format(kPartInUse, path)));
    return std::move(*file);
}

}  // namespace

Result<std::optional<UniqueFd>> open_existing_part_file(std::string_view root,
                                                        std::string_view relative) {
    auto walked = walk_from_root(root, relative, true);
    if (!walked)
        return unexpected(std::move(walked).error());
    if (!walked->target.metadata)
        return std::nullopt;
    return open_and_lock(*walked, CreateMode::OpenExisting);
}

Result<UniqueFd> open_part_file(std::string_view root, std::string_view relative) {
    auto walked = walk_from_root(root, relative, true);
    if (!walked)
        return unexpected(std::move(walked).error());
    auto opened = open_and_lock(*walked, CreateMode::OpenAlways);
    if (!opened)
        return unexpected(std::move(opened).error());
    return std::move(**opened);
}

Result<void> remove_under_root(std::string_view root, std::string_view relative) {
    auto walked = walk_from_root(root, relative, true);
    if (!walked)
        return unexpected(std::move(walked).error());
    if (!walked->target.metadata)
        return {};  // already gone, or its directory is
    if (auto r = remove_at(walked->parent.get(), walked->name, false);
        !r && !is_not_found(r.error()))
        return unexpected(from_io_error(r.error()));
    return {};
}

Result<void> create_parent_dirs_under_root(const std::string& root, std::string_view relative) {
    auto validated = validate_relative_path(relative);
    if (!validated)
        return unexpected(std::move(validated).error());
    const std::vector<std::string>& parts = validated->components;
    if (parts.size() == 1)
        return {};  // a file directly in the root has no parent to create
    auto dir = open_directory(root);
    if (!dir)
        return unexpected(from_io_error(dir.error()));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string current = join_under(root, parts, i + 1);
        auto entry = stat_at(dir->get(), parts[i]);
        if (!entry && is_not_found(entry.error())) {
            // Another task may create the same directory at the same moment: an entry that
            // exists by now is examined like one that existed before.
            auto made = make_directory_at(dir->get(), parts[i]);
            if (!made && !is_already_exists(made.error()))
                return unexpected(from_io_error(made.error()));
            entry = stat_at(dir->get(), parts[i]);
        }
        if (!entry)
            return unexpected(from_io_error(entry.error()));
        if (auto ok = ensure_dir_component(current, *entry); !ok)
            return ok;
        auto next = open_directory_at(dir->get(), parts[i]);
        if (!next) {
            // Replaced after it was examined: judged as what the open found.
            const int code = os_error_code(next.error());
            if (code == ELOOP || code == ENOTDIR)
                return ensure_dir_component(
                    current, EntryInfo{code == ELOOP ? EntryKind::Symlink : EntryKind::Other, 0});
            return unexpected(from_io_error(next.error()));
        }
        dir = std::move(next);
    }
    return {};
}

Result<void> promote_part_file(std::string_view root, std::string_view relative) {
    // The staging file is walked like any target (it must exist and be a regular file); the
    // final name lives in the same directory.
    auto validated = validate_relative_path(relative);
    if (!validated)
        return unexpected(std::move(validated).error());
    auto staging = walk_from_root(root, part_path(validated->text()), false);
    if (!staging)
        return unexpected(std::move(staging).error());
    const std::string& from = staging->name;
    const std::string_view to = std::string_view(from).substr(0, from.size() - kPartSuffix.size());
    // rename(2) follows a link at neither name: a link swapped in is moved itself, and nothing
    // outside the root is touched.
    if (auto r = rename_at(staging->parent.get(), from, staging->parent.get(), to); !r)
        return unexpected(from_io_error(r.error()));
    return {};
}

}  // namespace larkfetch
