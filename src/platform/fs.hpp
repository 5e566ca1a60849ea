#pragma once
// The POSIX file-system layer: descriptors, descriptor-relative opens that never follow a
// link, and the few path-level queries (canonical form, metadata, free space).
//
// Everything below the output root is reached relative to an open directory descriptor, so a
// path is never checked in one call and used by name in another. Every open of a file uses
// O_NONBLOCK, so a FIFO or device standing where a file was expected cannot hang the
// program; the callers check the kind through the descriptor before they read or write.
//
// Below a directory descriptor, a mount point is treated as a link: it leads into another
// tree, wherever that is, so the descriptor-relative calls refuse to cross it exactly as they
// refuse to follow a link. Directories are held open for search only (O_PATH): a directory
// its user may write and search but not list still takes every walk, create, rename and
// delete; only list_directory needs read permission.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/io_error.hpp"
#include "utils/result.hpp"

namespace larkfetch {

template <typename T>
using IoResult = Expected<T, IoError>;

// An owned file descriptor, closed when it goes out of scope.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// What stands at a name. Anything that is neither a regular file, a directory nor a symbolic
// link (FIFO, socket, device) is Other. stat_at also reports a mount point as Symlink.
enum class EntryKind { Regular, Directory, Symlink, Other };

struct EntryInfo {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;

    bool operator==(const EntryInfo&) const = default;
};

// The error number of an operating-system error (0 for an error the program made itself).
int os_error_code(const IoError& e);
bool is_not_found(const IoError& e);       // ENOENT
bool is_already_exists(const IoError& e);  // EEXIST

// --- Path-level calls, for the root itself and for places above it -------------------------

// realpath(3): absolute, every link resolved.
IoResult<std::string> canonical_path(const std::string& path);
// True when `path` is already the canonical path of a directory: absolute, without empty, "."
// or ".." components, and reached without following a link. False says only that the short
// way did not tell; canonical_path and stat_path give the answer and its error.
bool is_canonical_directory(const std::string& path);
// The same look, keeping the directory open (for search only) when it tells.
IoResult<UniqueFd> open_canonical_directory(const std::string& path);
// stat(2) (follow set) or lstat(2).
IoResult<EntryInfo> stat_path(const std::string& path, bool follow);
// Creates the directory and every missing parent (an existing directory is fine).
IoResult<void> create_directories(const std::string& path);
IoResult<std::string> current_directory();
// Opens a directory by path for search only, following links (for a root that is already
// canonical).
IoResult<UniqueFd> open_directory(const std::string& path);

// --- Descriptor-relative calls; `name` is one component (no "/", no NUL) -----------------

// The entry at `name` without following a link; a mount point there is reported as Symlink.
IoResult<EntryInfo> stat_at(int dir, std::string_view name);
// Opens the directory `name` below `dir` for search only; a link or a mount point there
// fails with ELOOP.
IoResult<UniqueFd> open_directory_at(int dir, std::string_view name);
// Opens `name` for reading without following a link and without waiting for a writer; a link
// or a mount point there fails with ELOOP.
IoResult<UniqueFd> open_read_at(int dir, std::string_view name);

enum class CreateMode {
    OpenAlways,    // created when missing, existing content kept
    CreateNew,     // fails with EEXIST when anything stands at the name
    OpenExisting,  // fails with ENOENT when nothing stands at the name
};
// Opens `name` for writing (created with mode 0666 less the umask), never following a link;
// a link or a mount point there fails with ELOOP.
IoResult<UniqueFd> open_write_at(int dir, std::string_view name, CreateMode mode);
IoResult<void> make_directory_at(int dir, std::string_view name);
// unlinkat(2); `directory` removes an empty directory.
IoResult<void> remove_at(int dir, std::string_view name, bool directory);
// Removes `name` and, when it is a directory, everything in it, never following a link or
// entering a mount.
IoResult<void> remove_tree_at(int dir, std::string_view name);
// renameat(2): replaces `to` atomically when it exists. A mount point at either name is never
// moved or replaced (EBUSY).
IoResult<void> rename_at(int from_dir, std::string_view from, int to_dir, std::string_view to);
// The names in the directory (without "." and ".."), at most `limit` of them. Needs read
// permission on the directory, whatever `dir` was opened for.
IoResult<std::vector<std::string>> list_directory(int dir, std::size_t limit);

// --- Open files ------------------------------------------------------------------------------

IoResult<EntryInfo> stat_fd(int fd);
// Clears O_NONBLOCK once the descriptor is known to be a regular file.
IoResult<void> set_blocking(int fd);
// One read(2) (EINTR retried); 0 at the end of the file.
IoResult<std::size_t> read_some(int fd, std::span<std::byte> buffer);
// Writes every byte at `offset`, whatever the file's position or length (pwrite(2)), retrying
// short writes and EINTR.
IoResult<void> write_fully_at(int fd, std::string_view data, std::uint64_t offset);
IoResult<void> truncate_fd(int fd, std::uint64_t length);
// An exclusive advisory lock on the open file (flock(2)), taken without waiting: false when
// another open file holds one. It lasts until every descriptor of this open file is closed.
IoResult<bool> try_lock_exclusive(int fd);
// True when `name` below `dir` (not followed when it is a link) is the file open as `fd`.
IoResult<bool> same_file_at(int dir, std::string_view name, int fd);
// Bytes available to the calling user on the volume of the open directory: f_bavail times
// f_frsize, saturating at the largest value.
IoResult<std::uint64_t> available_bytes(int fd);

}  // namespace larkfetch
