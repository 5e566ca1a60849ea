/*
 * Estimates how many bytes a run still has to write and compares that with the free space at the
 * destination. Files already complete count as nothing and partial staging files lower their
 * share, while a file of unknown size adds nothing to the sum. The interrupt is polled between
 * files and around hashing.
 */
#include "downloader/disk_space.hpp"

#include <limits>

#include <fmt/format.h>

#include "downloader/fs_safety.hpp"
#include "downloader/md5.hpp"
#include "downloader/staging.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kNoFreeSpace = "Failed to determine available disk space for '{}': {}";

// True when the final file is already complete: the metadata size, and the metadata digest
// when there is one. Fails only with Interrupted.
Result<bool> final_file_complete(const OpenRoot& root, const PlannedFile& file,
                                 const InterruptState& running) {
    // `file.size` is dereferenced without a test; missing_bytes calls this only for files with a
    // known, non-zero size. A failed lookup counts as not complete.
    auto final_file = lookup_under_root(root, file.local_path);
    if (!final_file || !*final_file || (*final_file)->second.size != *file.size)
        return false;
    if (!file.md5)
        return true;
    if (!running.is_running())
        return unexpected(AppError::Interrupted{});
    auto digest = md5_file_under_root(root.path, file.local_path, running, nullptr);
    // The state is read again after hashing because an interrupt may have arrived meanwhile; a
    // digest mismatch must not be reported in its place.
    if (!running.is_running() || (!digest && digest.error().cause == SafePathCause::Interruption))
        return unexpected(AppError::Interrupted{});
    // Any other hashing failure is left to the transfer, which meets it again.
    return digest && *digest == *file.md5;
}

}  // namespace

Result<std::uint64_t> missing_bytes(const std::string& canonical_root,
                                    const std::vector<PlannedFile>& files,
                                    const InterruptState& running) {
    if (!running.is_running())
        return unexpected(AppError::Interrupted{});
    // Two lookups per file below one open root. A root that cannot be opened would fail
    // every lookup alike, which counts every file in full.
    const auto root = open_root(canonical_root);
    std::uint64_t needed = 0;
    for (const PlannedFile& file : files) {
        if (!running.is_running())
            return unexpected(AppError::Interrupted{});
        if (!file.size || *file.size == 0)
            continue;
        std::uint64_t addition = *file.size;
        if (root) {
            auto complete = final_file_complete(*root, file, running);
            if (!complete)
                return unexpected(std::move(complete).error());
            if (*complete)
                continue;
            auto staging = lookup_under_root(*root, part_path(file.local_path));
            // A 100-byte file with 30 bytes staged adds 70. A staging file of 120 bytes is larger
            // than the target and earns no credit, so the full 100 are counted.
            if (staging && *staging && (*staging)->second.size <= *file.size)
                addition = *file.size - (*staging)->second.size;
        }
        // Saturation keeps a huge sum at the maximum; wrapping round would give a small number
        // that passes the check.
        needed = saturating_add(needed, addition);
    }
    return needed;
}

// Judges values already obtained, so the decision needs no disk access. Free space equal to the
// need is enough.
Result<void> judge_disk_space(std::string_view root, std::uint64_t needed,
                              const IoResult<std::uint64_t>& available) {
    if (!available)
        return unexpected(
            AppError::FileSystem{fmt::format(kNoFreeSpace, root, available.error().text())});
    if (*available < needed)
        return unexpected(AppError::InsufficientDiskSpace{needed, *available, std::string(root)});
    return {};
}

Result<void> check_disk_space(std::string_view root, const std::vector<PlannedFile>& files,
                              const InterruptState& running) {
    auto canonical = canonical_root(root);
    if (!canonical)
        return unexpected(std::move(canonical).error());
    auto needed = missing_bytes(*canonical, files, running);
    if (!needed)
        return unexpected(std::move(needed).error());
    // With nothing left to write, the free space is not queried, so a failure to read it cannot
    // stop the run.
    if (*needed == 0)
        return {};
    auto dir = open_directory(*canonical);
    // The open error takes the place of the free-space answer, so both failures give the same
    // message, with the root as the caller wrote it.
    if (!dir)
        return judge_disk_space(root, *needed, unexpected(std::move(dir).error()));
    return judge_disk_space(root, *needed, available_bytes(dir->get()));
}

}  // namespace larkfetch
