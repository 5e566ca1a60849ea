#pragma once
// Paths below a destination root, and the walk that reaches them without ever leaving it.
//
// A relative path from the download plan is judged by Windows component rules on every
// platform (drive prefixes, "\", "." and ".." are refused lexically), then walked one
// component at a time from an open descriptor of the canonical root. No component is ever
// followed through a link or across a mount point (a mount point counts as a link; the root
// itself may be one), and the final open, create, rename or delete happens relative to the
// parent directory's descriptor: a link or mount swapped in at any moment is refused, never
// followed, so nothing is read or written outside the root.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "platform/fs.hpp"

namespace larkfetch {

// Why a path operation failed, for callers that treat these differently: a path this module
// refused, the user's interruption, or an operating-system failure.
enum class SafePathCause { Refusal, Interruption, SystemError };

struct SafePathError {
    AppError error;  // always FileSystem
    SafePathCause cause = SafePathCause::SystemError;
};

template <typename T>
using SafePathResult = Expected<T, SafePathError>;

// The normal components of a relative path, in order; never empty. The last component is the
// target's name, the others its parent directories.
struct ValidatedPath {
    std::vector<std::string> components;

    // The components joined with "/".
    std::string text() const;
    bool operator==(const ValidatedPath&) const = default;
};

// Splits on "/" and "\". Empty pieces and a "." after the first component are dropped; a
// drive prefix ("C:"), a leading separator, a leading "." and any ".." are refused.
Result<ValidatedPath> validate_relative_path(std::string_view relative);

// The root in canonical form (absolute, links resolved), which must be a directory.
Result<std::string> canonical_root(std::string_view root);

// The root joined with a validated path (or with some of its components).
std::string join_under(std::string_view root, const std::vector<std::string>& components,
                       std::size_t count);

struct ResolvedTarget {
    std::string path;                   // the root joined with every component
    std::optional<EntryInfo> metadata;  // absent when the target or a parent does not exist
};

// The result of a walk: the target and, when its parent directory exists, that directory's
// descriptor, for the one operation the caller does next.
struct WalkedTarget {
    ResolvedTarget target;
    UniqueFd parent;   // invalid when a parent directory is missing
    std::string name;  // the last component
};

// Walks `relative` below the canonical root. Every parent must be a real directory (not a
// link); the target must not be a link, a directory or anything else that is not a regular
// file. With `allow_missing`, a missing parent or target gives a target without metadata;
// without it, that is the system's not-found error.
SafePathResult<WalkedTarget> walk_under_root(const std::string& root, std::string_view relative,
                                             bool allow_missing);
SafePathResult<ResolvedTarget> resolve_under_root(const std::string& root,
                                                  std::string_view relative, bool allow_missing);
// The target's path and metadata, or nothing when it (or a parent) does not exist.
Result<std::optional<std::pair<std::string, EntryInfo>>> lookup_under_root(
    const std::string& root, std::string_view relative);

// A canonical root held open for a run of lookups below it: each lookup then walks from the
// open directory instead of opening the root by name again. The directory stays the one that
// was opened, wherever it is moved meanwhile; operations that must judge the root as it
// stands at that moment take its path instead.
struct OpenRoot {
    std::string path;
    UniqueFd dir;
};
Result<OpenRoot> open_root(const std::string& canonical);
// canonical_root followed by open_root, as one lookup for a root already in canonical form:
// the root is judged as it stands at this moment, and the walk starts from what was judged.
Result<OpenRoot> open_canonical_root(std::string_view root);
Result<std::optional<std::pair<std::string, EntryInfo>>> lookup_under_root(
    const OpenRoot& root, std::string_view relative);
// walk_under_root from the open root, which the walk takes over: a target directly in the
// root gets the root's descriptor as its parent.
SafePathResult<WalkedTarget> walk_under_root(OpenRoot root, std::string_view relative,
                                             bool allow_missing);

Result<std::string> resolve_target_path(const std::string& root, std::string_view relative,
                                        bool allow_missing);

// Opens an existing regular file below the root for reading; the kind is judged again through
// the descriptor actually opened.
SafePathResult<UniqueFd> open_regular_under_root(const std::string& root,
                                                 std::string_view relative);

// Judges an entry that already stands where a directory is to be created.
Result<void> ensure_dir_component(std::string_view path, const EntryInfo& entry);

}  // namespace larkfetch
