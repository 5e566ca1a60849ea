/*
 * Wraps Linux file calls, turning errno into an IoError and new descriptors into a UniqueFd that
 * closes them. Work in a tree starts from a directory descriptor, which open_canonical_directory
 * or open_directory gives, and the *at functions then take one component at a time, so the path
 * above is not walked again by name. For opens below a directory, open_checked vets the name and
 * retries, while open_beneath has the kernel refuse mounts and, where asked, links. Files opened
 * that way stay non-blocking until set_blocking is called on them.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>

namespace larkfetch {

namespace {

// Reads errno, so it must run right after the failed call, before a close or another call can
// overwrite it.
IoError last_error() {
    return IoError::from_errno(errno);
}

EntryInfo entry_info(mode_t mode, std::int64_t size) {
    EntryInfo info;
    if (S_ISREG(mode))
        info.kind = EntryKind::Regular;
    else if (S_ISDIR(mode))
        info.kind = EntryKind::Directory;
    else if (S_ISLNK(mode))
        info.kind = EntryKind::Symlink;
    else
        info.kind = EntryKind::Other;
    // The size arrives signed; a negative one becomes 0 here instead of wrapping to a huge
    // unsigned number.
    info.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    return info;
}

EntryInfo entry_info(const struct stat& st) {
    return entry_info(st.st_mode, st.st_size);
}

// A name handed to a *at call must be exactly one component: a "/" would walk on by name and
// a NUL would silently cut the name short, so both are refused before the call.
bool is_single_component(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// `open_call` takes a NUL-terminated name and returns a descriptor, or a negative number with
// errno set. An open cut short by a signal is tried again; other failures are returned.
template <typename F>
IoResult<UniqueFd> open_checked(std::string_view name, F open_call) {
    if (!is_single_component(name))
        return unexpected(IoError::from_errno(EINVAL));
    int fd;
    do {
        fd = open_call(std::string(name).c_str());
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return unexpected(last_error());
    return UniqueFd(fd);
}

// openat(2) of one component below `dir` that never crosses into another mount: a file
// system mounted there leads out of the tree the caller judged, just as a link would, so the
// crossing fails with ELOOP, the error of a link refused at the name.
int open_beneath(int dir, const char* name, int flags, std::uint64_t resolve) {
    // Zeroed first because openat2 rejects what it does not expect: a mode without O_CREAT, for
    // one, fails with EINVAL. The mode 0666 is still narrowed by the umask.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? 0666 : 0;
    how.resolve = resolve | RESOLVE_NO_XDEV;
    const long fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
    if (fd < 0 && errno == EXDEV)
        errno = ELOOP;
    return static_cast<int>(fd);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor it is to keep.
    // The exchange leaves -1 in `other`, so its destructor closes nothing and each descriptor
    // keeps one owner.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

// An error without an OS code gives 0, which equals no errno value, so the tests below answer
// false for it.
int os_error_code(const IoError& e) {
    return e.os_code.value_or(0);
}

bool is_not_found(const IoError& e) {
    return os_error_code(e) == ENOENT;
}

bool is_already_exists(const IoError& e) {
    return os_error_code(e) == EEXIST;
}

IoResult<std::string> canonical_path(const std::string& path) {
    // Given no buffer, realpath allocates one of the needed size with malloc, hence the free after
    // the copy. Every component must exist, or the call fails.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return unexpected(last_error());
    std::string out(resolved);
    std::free(resolved);
    return out;
}

IoResult<UniqueFd> open_canonical_directory(const std::string& path) {
    if (path.empty() || path.front() != '/' || (path.size() > 1 && path.back() == '/'))
        return unexpected(IoError::from_errno(EINVAL));
    // Checks the spelling piece by piece. "/" skips the loop and is accepted; in "/a//b" the first
    // piece is "a", then `at` is 3, where the next slash stands, so the piece is empty and the
    // path is refused.
    for (std::size_t at = 1; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view piece(path.data() + at, end - at);
        if (piece.empty() || piece == "." || piece == "..")
            return unexpected(IoError::from_errno(EINVAL));  // "//", or one realpath rewrites
        at = end + 1;
    }
    // One lookup that refuses every link on the way, where realpath reads each component.
    // Mounts on the way are crossed: where the root lies is the user's choice.
    open_how how{};
    // O_PATH gives a descriptor that serves as a starting point for *at calls but cannot be read
    // from; list_directory opens its own for that.
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0)
        return unexpected(last_error());
    return UniqueFd(static_cast<int>(fd));
}

// Opens the directory and closes it again at once. Any failure gives false, a lack of permission
// as much as a link on the way.
bool is_canonical_directory(const std::string& path) {
    return open_canonical_directory(path).has_value();
}

IoResult<EntryInfo> stat_path(const std::string& path, bool follow) {
    struct stat st {};
    const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return unexpected(last_error());
    return entry_info(st);
}

IoResult<void> create_directories(const std::string& path) {
    // Each prefix that ends before a "/" is a parent; the whole path is the last one. An
    // existing entry is passed over here: the next mkdir, or the final check, judges it.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end != path.size() && path[end] != '/')
            continue;
        if (::mkdir(path.substr(0, end).c_str(), 0777) != 0 && errno != EEXIST)
            return unexpected(last_error());
    }
    // EEXIST also comes back for a plain file, so the result is checked. Links are followed: a
    // link to a directory passes, a file gives ENOTDIR.
    auto info = stat_path(path, true);
    if (!info)
        return unexpected(std::move(info).error());
    if (info->kind != EntryKind::Directory)
        return unexpected(IoError::from_errno(ENOTDIR));
    return {};
}

IoResult<std::string> current_directory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        return unexpected(last_error());
    std::string out(cwd);
    std::free(cwd);
    return out;
}

// Unlike open_canonical_directory, this follows links and takes relative paths or any other
// spelling.
IoResult<UniqueFd> open_directory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return unexpected(last_error());
    return UniqueFd(fd);
}

IoResult<EntryInfo> stat_at(int dir, std::string_view name) {
    if (!is_single_component(name))
        return unexpected(IoError::from_errno(EINVAL));
    // statx(2) rather than fstatat(2) for the one thing fstatat cannot tell: that the name
    // is the root of a mount. A kernel without that attribute leaves the refusal to the open.
    struct statx sx {};
    if (::statx(dir, std::string(name).c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE, &sx) != 0)
        return unexpected(last_error());
    EntryInfo info = entry_info(sx.stx_mode, static_cast<std::int64_t>(sx.stx_size));
    // The attribute counts only if the mask says the kernel reports it. A mount root then passes
    // for a link, so remove_tree_at does not descend into it.
    if ((sx.stx_attributes_mask & sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0)
        info.kind = EntryKind::Symlink;
    return info;
}

IoResult<UniqueFd> open_directory_at(int dir, std::string_view name) {
    // With O_PATH, O_NOFOLLOW would open a link itself; RESOLVE_NO_SYMLINKS refuses it.
    return open_checked(name, [dir](const char* n) {
        return open_beneath(dir, n, O_PATH | O_DIRECTORY, RESOLVE_NO_SYMLINKS);
    });
}

IoResult<UniqueFd> open_read_at(int dir, std::string_view name) {
    return open_checked(name, [dir](const char* n) {
        // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        return open_beneath(dir, n, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    });
}

IoResult<UniqueFd> open_write_at(int dir, std::string_view name, CreateMode mode) {
    // CreateNew fails with EEXIST if the name is taken, even by a link. No mode truncates: an
    // existing file keeps its contents until truncate_fd is called.
    const int create = mode == CreateMode::CreateNew      ? O_CREAT | O_EXCL
                       : mode == CreateMode::OpenExisting ? 0
                                                          : O_CREAT;
    return open_checked(name, [dir, create](const char* n) {
        return open_beneath(dir, n, O_WRONLY | create | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    });
}

IoResult<void> make_directory_at(int dir, std::string_view name) {
    if (!is_single_component(name))
        return unexpected(IoError::from_errno(EINVAL));
    if (::mkdirat(dir, std::string(name).c_str(), 0777) != 0)
        return unexpected(last_error());
    return {};
}

IoResult<void> remove_at(int dir, std::string_view name, bool directory) {
    if (!is_single_component(name))
        return unexpected(IoError::from_errno(EINVAL));
    // The flag must match the entry: without AT_REMOVEDIR a directory is refused, and with it
    // anything but an empty directory is.
    if (::unlinkat(dir, std::string(name).c_str(), directory ? AT_REMOVEDIR : 0) != 0)
        return unexpected(last_error());
    return {};
}

IoResult<void> remove_tree_at(int dir, std::string_view name) {
    auto info = stat_at(dir, name);
    if (!info)
        return unexpected(std::move(info).error());
    if (info->kind != EntryKind::Directory)
        return remove_at(dir, name, false);
    auto sub = open_directory_at(dir, name);
    if (!sub)
        return unexpected(std::move(sub).error());
    auto names = list_directory(sub->get(), std::numeric_limits<std::size_t>::max());
    if (!names)
        return unexpected(std::move(names).error());
    // The names were all read beforehand, so removals cannot disturb the listing. A child's
    // failure is ignored because whatever remains makes the final removal fail, and that error is
    // returned. One descriptor stays open per level of depth.
    for (const std::string& child : *names)
        (void)remove_tree_at(sub->get(), child);
    return remove_at(dir, name, true);
}

IoResult<void> rename_at(int from_dir, std::string_view from, int to_dir, std::string_view to) {
    if (!is_single_component(from) || !is_single_component(to))
        return unexpected(IoError::from_errno(EINVAL));
    // An existing file at the target is replaced in one step; a target on another mount fails with
    // EXDEV.
    if (::renameat(from_dir, std::string(from).c_str(), to_dir, std::string(to).c_str()) != 0)
        return unexpected(last_error());
    return {};
}

IoResult<std::vector<std::string>> list_directory(int dir, std::size_t limit) {
    // A listing needs a descriptor open for reading, which the caller's (opened for search
    // only) is not; fdopendir then takes it over, and the caller's stays open.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return unexpected(last_error());
    const auto close_stream = [](DIR* d) { ::closedir(d); };
    std::unique_ptr<DIR, decltype(close_stream)> stream(::fdopendir(copy), close_stream);
    if (!stream) {
        // The error is saved before close can change errno. A failed fdopendir has not taken the
        // descriptor over, so it is closed here.
        const IoError e = last_error();
        ::close(copy);
        return unexpected(e);
    }
    std::vector<std::string> names;
    while (names.size() < limit) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart. Reaching `limit` ends the loop without an error, so a result of
        // exactly that many names may be incomplete.
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0)
                return unexpected(last_error());
            break;
        }
        const std::string_view n = entry->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    return names;
}

IoResult<EntryInfo> stat_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return unexpected(last_error());
    return entry_info(st);
}

IoResult<void> set_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears only O_NONBLOCK and writes the other status flags back as they were.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return unexpected(last_error());
    return {};
}

// May return fewer bytes than the buffer holds; 0 for a non-empty buffer means the end of the
// file.
IoResult<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return unexpected(last_error());
    }
}

IoResult<void> write_fully_at(int fd, std::string_view data, std::uint64_t offset) {
    while (!data.empty()) {
        // Checked on each round because the cast below would turn a larger offset negative.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return unexpected(IoError::from_errno(EFBIG));
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return unexpected(last_error());
        }
        // A short write goes on where it stopped: if 4 of 10 bytes at offset 100 are written, 6
        // remain for offset 104. An error later on leaves the earlier bytes in the file.
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// False means that another open of the file holds the lock. The lock belongs to this open file and
// lasts until it is unlocked or its last descriptor is closed.
IoResult<bool> try_lock_exclusive(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            return unexpected(last_error());
    }
}

IoResult<bool> same_file_at(int dir, std::string_view name, int fd) {
    if (!is_single_component(name))
        return unexpected(IoError::from_errno(EINVAL));
    struct stat at {};
    struct stat open {};
    if (::fstatat(dir, std::string(name).c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return false;
        return unexpected(last_error());
    }
    if (::fstat(fd, &open) != 0)
        return unexpected(last_error());
    // Device and inode together identify a file, so this is false once the name has been given to
    // another one. A link at the name is compared as itself.
    return at.st_dev == open.st_dev && at.st_ino == open.st_ino;
}

IoResult<void> truncate_fd(int fd, std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return unexpected(IoError::from_errno(EFBIG));
    // A length beyond the current end extends the file with zero bytes.
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0)
        return unexpected(last_error());
    return {};
}

IoResult<std::uint64_t> available_bytes(int fd) {
    struct statvfs vfs {};
    if (::fstatvfs(fd, &vfs) != 0)
        return unexpected(last_error());
    std::uint64_t bytes = 0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 give 4096000 bytes. A product too large for 64 bits becomes the maximum instead of
    // wrapping to a small number.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail),
                               static_cast<std::uint64_t>(vfs.f_frsize), &bytes))
        return std::numeric_limits<std::uint64_t>::max();
    return bytes;
}

}  // namespace larkfetch
