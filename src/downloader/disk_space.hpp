#pragma once
// The free-space check before a download run: what is still missing on disk, against what
// the output directory's volume has available.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/fs.hpp"
#include "runtime/interrupt.hpp"
#include "selection/plan.hpp"

namespace larkfetch {

// The bytes still to be written for the plan's files, saturating at the largest value. A
// final file of the metadata size whose digest matches (or that has none in the metadata)
// needs nothing; otherwise a staging file no longer than the size needs the rest, and
// anything else the full size. Lookup and hashing failures count conservatively. Fails only
// with Interrupted, checked before every file and around each hash.
Result<std::uint64_t> missing_bytes(const std::string& canonical_root,
                                    const std::vector<PlannedFile>& files,
                                    const InterruptState& running);

// Fails with InsufficientDiskSpace (naming `root` as the caller passed it) when fewer bytes
// are available than missing_bytes needs; equal values pass. The volume is not asked at all
// when nothing is missing.
Result<void> check_disk_space(std::string_view root, const std::vector<PlannedFile>& files,
                              const InterruptState& running);

// The comparison itself, with the volume's answer supplied by the caller.
Result<void> judge_disk_space(std::string_view root, std::uint64_t needed,
                              const IoResult<std::uint64_t>& available);

}  // namespace larkfetch
