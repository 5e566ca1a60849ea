#pragma once
// Real file systems with other lookup rules than the test machine's own, mounted for one test:
// a FAT image (case-insensitive) and a read-only tmpfs. Each needs root and its tools; a
// mount that cannot be made leaves `mounted()` false and the test skips. Bind mounts are made
// in a mount namespace of a child process's own (support/child_process.hpp), so that they
// vanish with it.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/temp_dir.hpp"

namespace larkfetch::testing {

// Runs a shell command with a time limit; true when it exits with 0.
inline bool run_bounded(const std::string& command) {
    return std::system(("timeout 30 " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// In a child only: enters a mount namespace of its own, in which no mount is shared with
// the parent's. The empty text on success, else why not.
inline std::string enter_private_mount_namespace() {
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts stay shared: ") + std::strerror(errno);
    return {};
}

// Binds the directory or file `source` at `target` (of the same kind). The empty text on
// success, else why not.
inline std::string bind_mount(const std::string& source, const std::string& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "cannot bind '" + source + "' at '" + target + "': " + std::strerror(errno);
    return {};
}

class Mount {
  public:
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount() {
        if (mounted_)
            (void)run_bounded(unmount_ + " '" + point() + "'");
    }
    bool mounted() const { return mounted_; }
    std::string point() const { return dir_ / "mnt"; }
    const char* skip_reason() const { return reason_; }

    // A FAT file system in an image file. The kernel driver is used when the kernel has one,
    // otherwise the FUSE driver fusefat.
    static void fat(Mount& m) {
        const std::string image = m.dir_ / "fat.img";
        if (::geteuid() != 0 || !run_bounded("truncate -s 8M '" + image + "'") ||
            !run_bounded("mkfs.vfat '" + image + "'"))
            return;
        if (run_bounded("mount -o loop '" + image + "' '" + m.point() + "'")) {
            m.mounted_ = true;
            m.unmount_ = "umount";
        } else if (run_bounded("fusefat -o rw+ '" + image + "' '" + m.point() + "'")) {
            m.mounted_ = true;
            m.unmount_ = "fusermount -u";
        }
    }

    // A tmpfs holding the given entry (none when empty), then remounted read-only.
    static void read_only_tmpfs(Mount& m, const std::string& entry) {
        if (::geteuid() != 0 || !run_bounded("mount -t tmpfs -o size=1m tmpfs '" + m.point() + "'"))
            return;
        m.mounted_ = true;
        m.unmount_ = "umount";
        if (!entry.empty())
            m.dir_.write("mnt/" + entry, "");
        if (!run_bounded("mount -o remount,ro '" + m.point() + "'")) {
            (void)run_bounded("umount '" + m.point() + "'");
            m.mounted_ = false;
        }
    }

    template <typename Setup, typename... Args>
    explicit Mount(const char* reason, Setup setup, Args&&... args) : reason_(reason) {
        dir_.mkdir("mnt");
        setup(*this, std::forward<Args>(args)...);
    }

  private:
    TempDir dir_;
    bool mounted_ = false;
    std::string unmount_;
    const char* reason_;
};

}  // namespace larkfetch::testing
