#pragma once
// Staging files and the other writes below the output root: the ".part" file a transfer
// writes into, its removal, the parent directories of a planned file and the rename that
// promotes a finished staging file. Each goes through the walk of fs_safety, and the final
// call is made relative to the parent directory's descriptor.

#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "platform/fs.hpp"

namespace larkfetch {

// The staging path of a destination: ".part" appended to its last component ("a.bin" gives
// "a.bin.part"; an extension is kept, not replaced).
std::string part_path(std::string_view path);

// The staging file is written by one task at a time across every run on the output
// directory: a task takes an exclusive advisory lock on it the first time it opens it and holds
// the descriptor, and with it the lock, until the rename or its end. A staging file that
// another run holds fails at once with "Partial file '{}' is in use by another download",
// before a byte is written. Writes go to explicit offsets (write_fully_at), never to the end
// the file has by then; nothing is truncated here.

// Opens the existing staging file and takes its lock; nothing when there is none.
Result<std::optional<UniqueFd>> open_existing_part_file(std::string_view root,
                                                        std::string_view relative);

// The same, creating the staging file when it is missing.
Result<UniqueFd> open_part_file(std::string_view root, std::string_view relative);

// Deletes the file; a file (or a directory) that is already gone counts as success.
Result<void> remove_under_root(std::string_view root, std::string_view relative);

// Creates the parent directories of `relative` inside the canonical root, one level at a
// time. An entry that already stands there (or that another task creates meanwhile) must be
// a real directory.
Result<void> create_parent_dirs_under_root(const std::string& root, std::string_view relative);

// Renames the staging file of `relative` over `relative` itself, replacing an existing final
// file atomically. Both names live in one directory, which is walked once, below the root as
// it stands now.
Result<void> promote_part_file(std::string_view root, std::string_view relative);

}  // namespace larkfetch
