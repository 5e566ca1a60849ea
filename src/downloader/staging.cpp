#include "downloader/staging.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "downloader/fs_safety.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kNonRegularPart = "Refusing non-regular partial file '{}'";
constexpr std::string_view kPartSuffix = ".part";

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

Result<UniqueFd> open_part_file(std::string_view root, std::string_view relative, bool truncate) {
    auto walked = walk_from_root(root, relative, true);
    if (!walked)
        return unexpected(std::move(walked).error());
    auto parent = parent_of(*walked);
    if (!parent)
        return unexpected(std::move(parent).error());
    const std::string& path = walked->target.path;

    auto file = open_write_at(*parent, walked->name, CreateMode::OpenAlways);
    if (!file) {
        // ELOOP: a link swapped in after the walk; ENXIO: a FIFO without a reader.
        const int code = os_error_code(file.error());
        if (code == ELOOP || code == ENXIO)
            return unexpected(fs_error(fmt::format(kNonRegularPart, path)));
        return unexpected(from_io_error(file.error()));
    }
    auto info = stat_fd(file->get());
    if (!info)
        return unexpected(from_io_error(info.error()));
    if (info->kind != EntryKind::Regular)
        return unexpected(fs_error(fmt::format(kNonRegularPart, path)));
    if (auto r = set_blocking(file->get()); !r)
        return unexpected(from_io_error(r.error()));
    // A file that is empty already is not truncated: ext4 takes a truncation to 0 for a file
    // rewritten in place and starts writing it back when it is closed, which for a small file
    // cost more than the rest of its download.
    if (truncate && info->size > 0) {
        if (auto r = truncate_fd(file->get(), 0); !r)
            return unexpected(from_io_error(r.error()));
    }
    if (auto r = seek_fd(file->get(), 0, truncate ? SeekFrom::Start : SeekFrom::End); !r)
        return unexpected(from_io_error(r.error()));
    return std::move(*file);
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
