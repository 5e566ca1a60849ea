/*
 * Turns a relative path into a file below a root directory and refuses symbolic links on the way
 * down from it. validate_relative_path splits the text into plain components, and walk_parts
 * descends one directory descriptor at a time, so each step is looked up in the directory already
 * opened and not by the whole path again. The result carries the path text, the metadata if the
 * target exists, and the parent's descriptor with the last name for opening the target. The other
 * functions wrap this walk, either opening the root for one call or using an OpenRoot from the
 * caller.
 */
#include "downloader/fs_safety.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace larkfetch {

namespace {

constexpr std::string_view kEmptyPath = "Destination path must not be empty";
constexpr std::string_view kUnsafePath = "Refusing unsafe destination path '{}'";
constexpr std::string_view kNoFileName = "Destination path '{}' has no filename component";
constexpr std::string_view kRootNotDirectory = "Destination root '{}' is not a directory";
constexpr std::string_view kLinkedComponent = "Refusing symlinked directory component '{}'";
constexpr std::string_view kNotDirectory = "Expected directory at '{}', found non-directory";
constexpr std::string_view kLinkTarget = "Refusing symlink target '{}'";
constexpr std::string_view kNonRegularTarget = "Refusing non-regular file target '{}'";
constexpr std::string_view kNonRegularFile = "Refusing non-regular file '{}'";
constexpr std::string_view kLinkedDirectory = "Refusing symlinked directory '{}'";
constexpr std::string_view kNotADirectory =
    "Cannot create directory '{}': existing path is not a directory";

// Backslashes count as separators on every platform, so "a\b" is two components and "..\x" cannot
// carry a parent step inside a single name.
bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The cause lets a caller tell a path refused by these rules from a system call that failed,
// without reading the text.
SafePathError refusal(std::string text) {
    return SafePathError{AppError::FileSystem{std::move(text)}, SafePathCause::Refusal};
}

SafePathError system_error(const IoError& e) {
    return SafePathError{from_io_error(e), SafePathCause::SystemError};
}

// Refusal text for a parent component that the walk met, judged before it is entered.
std::optional<std::string> parent_refusal(const EntryInfo& entry, const std::string& current) {
    // Links are judged first so that they get their own text instead of being called a
    // non-directory.
    if (entry.kind == EntryKind::Symlink)
        return fmt::format(kLinkedComponent, current);
    if (entry.kind != EntryKind::Directory)
        return fmt::format(kNotDirectory, current);
    return std::nullopt;
}

std::optional<std::string> target_refusal(const EntryInfo& entry, const std::string& current) {
    if (entry.kind == EntryKind::Symlink)
        return fmt::format(kLinkTarget, current);
    if (entry.kind != EntryKind::Regular)
        return fmt::format(kNonRegularTarget, current);
    return std::nullopt;
}

}  // namespace

// Joins with "/" whichever separator the input used, so both "a/b" and "a\b" come out as "a/b".
std::string ValidatedPath::text() const {
    std::string out;
    for (const std::string& c : components) {
        if (!out.empty())
            out += '/';
        out += c;
    }
    return out;
}

Result<ValidatedPath> validate_relative_path(std::string_view relative) {
    if (relative.empty())
        return unexpected(AppError::FileSystem{std::string(kEmptyPath)});
    const auto unsafe = [&] {
        return unexpected(AppError::FileSystem{fmt::format(kUnsafePath, relative)});
    };
    // Prefixes count only at the very start: "C:" (drive), "\\" or "//" (network, device or
    // extended-length), a single separator (root).
    if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':')
        return unsafe();
    // Reading the first character is valid because the empty string was turned away above.
    if (is_separator(relative[0]))
        return unsafe();

    ValidatedPath out;
    bool first = true;
    std::size_t at = 0;
    // The bound is inclusive: after the "a" of "a/", at equals the length 2, and one more round
    // yields an empty piece that is skipped; at then becomes 3 and the loop ends. Doubled
    // separators also give empty pieces, so "a//b" is a, b.
    while (at <= relative.size()) {
        std::size_t end = at;
        while (end < relative.size() && !is_separator(relative[end]))
            ++end;
        const std::string_view piece = relative.substr(at, end - at);
        at = end + 1;
        if (piece.empty())
            continue;
        // A later "." is simply dropped: "a/./b" becomes a, b, while "./a" is refused.
        if (piece == ".") {
            if (first)
                return unsafe();  // a leading "." is the current directory, not a name
            continue;
        }
        // Refused outright and not resolved: "a/../b" looks harmless as text, but if a were a
        // link, the parent step would lead somewhere else.
        if (piece == "..")
            return unsafe();
        first = false;
        out.components.emplace_back(piece);
    }
    if (out.components.empty())
        return unexpected(AppError::FileSystem{fmt::format(kNoFileName, relative)});
    return out;
}

// A directory that is already canonical comes back as given, which saves resolving it. Otherwise
// the path is resolved first and the result is then checked to be a directory.
Result<std::string> canonical_root(std::string_view root) {
    std::string given(root);
    if (is_canonical_directory(given))
        return given;
    auto canonical = canonical_path(given);
    if (!canonical)
        return unexpected(from_io_error(canonical.error()));
    auto info = stat_path(*canonical, true);
    if (!info)
        return unexpected(from_io_error(info.error()));
    if (info->kind != EntryKind::Directory)
        return unexpected(AppError::FileSystem{fmt::format(kRootNotDirectory, root)});
    return std::move(*canonical);
}

// Joins the first count components, or all of them when count is larger. A separator is added only
// where none is present, so the root "/" with a gives "/a" and not "//a"; an empty root gives "/a"
// as well.
std::string join_under(std::string_view root, const std::vector<std::string>& components,
                       std::size_t count) {
    std::string out(root);
    for (std::size_t i = 0; i < count && i < components.size(); ++i) {
        if (out.empty() || out.back() != '/')
            out += '/';
        out += components[i];
    }
    return out;
}

namespace {

// The walk below the root's open directory `root_dir`, which it only borrows. The parent
// directory that comes back is the walk's own descriptor for a target below a subdirectory,
// and `owned_root` for a target directly in the root (invalid when the caller keeps the root).
SafePathResult<WalkedTarget> walk_parts(int root_dir, UniqueFd owned_root, const std::string& root,
                                        const std::vector<std::string>& parts, bool allow_missing) {
    const std::string full = join_under(root, parts, parts.size());
    UniqueFd below;  // the current directory once the walk has left the root
    const auto current = [&] { return below.valid() ? below.get() : root_dir; };
    // Moves the descriptor out, so it may run only once per walk; its uses are in the return
    // statements at the end.
    const auto parent = [&] { return below.valid() ? std::move(below) : std::move(owned_root); };
    // Each parent is classified before it is entered, so that a link or a file in the way gets
    // its own message; the open itself refuses to follow a link that appears in between.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string current_path = join_under(root, parts, i + 1);
        auto entry = stat_at(current(), parts[i]);
        if (!entry) {
            // A missing parent means that the target is missing too. The result then has no
            // metadata and an invalid parent descriptor, as there is no directory to hand over.
            if (allow_missing && is_not_found(entry.error()))
                return WalkedTarget{ResolvedTarget{full, std::nullopt}, UniqueFd(), parts.back()};
            return unexpected(system_error(entry.error()));
        }
        if (auto text = parent_refusal(*entry, current_path))
            return unexpected(refusal(std::move(*text)));
        auto next = open_directory_at(current(), parts[i]);
        if (!next) {
            // stat_at has just seen a directory here, so these codes point to a change in between:
            // ELOOP for a link, ENOTDIR for another kind of entry, ENOENT for one that is gone.
            const int code = os_error_code(next.error());
            if (code == ELOOP)
                return unexpected(refusal(fmt::format(kLinkedComponent, current_path)));
            if (code == ENOTDIR)
                return unexpected(refusal(fmt::format(kNotDirectory, current_path)));
            if (allow_missing && code == ENOENT)
                return WalkedTarget{ResolvedTarget{full, std::nullopt}, UniqueFd(), parts.back()};
            return unexpected(system_error(next.error()));
        }
        // From here on current() gives the new directory; the lookups above still needed the
        // previous one.
        below = std::move(*next);
    }

    auto entry = stat_at(current(), parts.back());
    if (!entry) {
        // Unlike a missing parent above, a missing target still comes with its parent directory,
        // so the caller can work with the name in it.
        if (allow_missing && is_not_found(entry.error()))
            return WalkedTarget{ResolvedTarget{full, std::nullopt}, parent(), parts.back()};
        return unexpected(system_error(entry.error()));
    }
    if (auto text = target_refusal(*entry, full))
        return unexpected(refusal(std::move(*text)));
    return WalkedTarget{ResolvedTarget{full, *entry}, parent(), parts.back()};
}

// Folds a lookup into three cases: an error, an empty optional when nothing is at the path, or the
// path with its metadata. The SafePathCause is dropped.
Result<std::optional<std::pair<std::string, EntryInfo>>> found_entry(
    SafePathResult<ResolvedTarget> resolved) {
    if (!resolved)
        return unexpected(std::move(resolved).error().error);
    if (!resolved->metadata)
        return std::optional<std::pair<std::string, EntryInfo>>();
    return std::optional(std::pair(std::move(resolved->path), *resolved->metadata));
}

}  // namespace

SafePathResult<WalkedTarget> walk_under_root(const std::string& root, std::string_view relative,
                                             bool allow_missing) {
    auto validated = validate_relative_path(relative);
    if (!validated)
        return unexpected(SafePathError{std::move(validated).error(), SafePathCause::Refusal});
    auto dir = open_directory(root);
    if (!dir)
        return unexpected(system_error(dir.error()));
    // Read before the move in the next statement, since the order in which arguments are evaluated
    // is not fixed. The number stays valid during the walk because walk_parts holds the moved
    // descriptor.
    const int root_dir = dir->get();
    return walk_parts(root_dir, std::move(*dir), root, validated->components, allow_missing);
}

// Takes the root by value: its descriptor moves into the walk and comes back as the parent when
// the target lies directly in the root.
SafePathResult<WalkedTarget> walk_under_root(OpenRoot root, std::string_view relative,
                                             bool allow_missing) {
    auto validated = validate_relative_path(relative);
    if (!validated)
        return unexpected(SafePathError{std::move(validated).error(), SafePathCause::Refusal});
    const int root_dir = root.dir.get();
    return walk_parts(root_dir, std::move(root.dir), root.path, validated->components,
                      allow_missing);
}

// Gives up the parent descriptor, so a later use of the returned path looks it up anew from the
// text; open_regular_under_root keeps the descriptor for its open.
SafePathResult<ResolvedTarget> resolve_under_root(const std::string& root,
                                                  std::string_view relative, bool allow_missing) {
    auto walked = walk_under_root(root, relative, allow_missing);
    if (!walked)
        return unexpected(std::move(walked).error());
    return std::move(walked->target);
}

Result<std::optional<std::pair<std::string, EntryInfo>>> lookup_under_root(
    const std::string& root, std::string_view relative) {
    return found_entry(resolve_under_root(root, relative, true));
}

Result<OpenRoot> open_root(const std::string& canonical) {
    auto dir = open_directory(canonical);
    if (!dir)
        return unexpected(from_io_error(dir.error()));
    return OpenRoot{canonical, std::move(*dir)};
}

// The short way gets the descriptor in one call. If it fails for whatever reason, canonical_root
// either resolves the path or supplies the error.
Result<OpenRoot> open_canonical_root(std::string_view root) {
    std::string given(root);
    if (auto dir = open_canonical_directory(given))
        return OpenRoot{std::move(given), std::move(*dir)};
    auto canonical = canonical_root(root);  // the long way, with its texts
    if (!canonical)
        return unexpected(std::move(canonical).error());
    return open_root(*canonical);
}

Result<std::optional<std::pair<std::string, EntryInfo>>> lookup_under_root(
    const OpenRoot& root, std::string_view relative) {
    auto validated = validate_relative_path(relative);
    if (!validated)
        return unexpected(std::move(validated).error());
    // The caller keeps its root open for further lookups, so no owned descriptor is passed; the
    // parent in the result may be invalid and is not used.
    auto walked = walk_parts(root.dir.get(), UniqueFd(), root.path, validated->components, true);
    if (!walked)
        return unexpected(std::move(walked).error().error);
    return found_entry(std::move(walked->target));
}

Result<std::string> resolve_target_path(const std::string& root, std::string_view relative,
                                        bool allow_missing) {
    auto resolved = resolve_under_root(root, relative, allow_missing);
    if (!resolved)
        return unexpected(std::move(resolved).error().error);
    return std::move(resolved->path);
}

SafePathResult<UniqueFd> open_regular_under_root(const std::string& root,
                                                 std::string_view relative) {
    auto walked = walk_under_root(root, relative, false);
    if (!walked)
        return unexpected(std::move(walked).error());
    const std::string& path = walked->target.path;
    // Opens the name in the directory that the walk reached, so a change to the path above it
    // cannot redirect the open.
    auto file = open_read_at(walked->parent.get(), walked->name);
    if (!file) {
        // A link that replaced the file after the walk looked at it.
        if (os_error_code(file.error()) == ELOOP)
            return unexpected(refusal(fmt::format(kNonRegularFile, path)));
        return unexpected(system_error(file.error()));
    }
    // Asks the open descriptor and not the path, so the answer is about the file that will be
    // read, even if the name was replaced after the walk.
    auto info = stat_fd(file->get());
    if (!info)
        return unexpected(system_error(info.error()));
    if (info->kind != EntryKind::Regular)
        return unexpected(refusal(fmt::format(kNonRegularFile, path)));
    if (auto blocking = set_blocking(file->get()); !blocking)
        return unexpected(system_error(blocking.error()));
    return std::move(*file);
}

// Judges metadata that the caller has already fetched and touches no file itself. A link that is
// described as such is refused even if it leads to a directory.
Result<void> ensure_dir_component(std::string_view path, const EntryInfo& entry) {
    if (entry.kind == EntryKind::Symlink)
        return unexpected(AppError::FileSystem{fmt::format(kLinkedDirectory, path)});
    if (entry.kind != EntryKind::Directory)
        return unexpected(AppError::FileSystem{fmt::format(kNotADirectory, path)});
    return {};
}

}  // namespace larkfetch
