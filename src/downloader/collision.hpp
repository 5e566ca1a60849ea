#pragma once
// The path collision check: no two planned files may end up in the same place on disk, not
// at one destination, not with one file's staging file on another's path, not with a file
// where another needs a directory, and not under names that the destination file system
// treats as one (found by the probe of fs_probe). The first clash found is the error.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/fs_probe.hpp"
#include "errors.hpp"
#include "selection/plan.hpp"

namespace larkfetch {

// The destination file system's answer for one group of distinct names (probe_lookup_rules
// in the program; tests hand in their own).
using LookupProbe = std::function<Result<LookupClasses>(const std::optional<std::string>& parent,
                                                        const std::vector<std::string>& names)>;

// PathCollision for the first clash, a FileSystem error when the destination's lookup rules
// could not be established, nothing when every path is distinct. Nothing in the destination
// is created or changed apart from the probe's own short-lived directory.
Result<void> find_path_collision(std::string_view destination,
                                 const std::vector<CollisionEntry>& entries,
                                 const LookupProbe& probe = probe_lookup_rules);

// find_path_collision under the destination file system's own name rules: the check that
// plan_file_urls is given in the program.
Result<void> find_collision_on_disk(std::string_view destination,
                                    const std::vector<CollisionEntry>& entries);

// The same for a finished plan, each file named by its local path.
Result<void> check_path_collisions(std::string_view destination,
                                   const std::vector<PlannedFile>& files);

}  // namespace larkfetch
