#pragma once
// Asks the destination's own file system which names it treats as one.
//
// Names that differ as text can still reach the same file: a case-insensitive directory, for
// one, treats a.txt and A.TXT alike. Rather than model every file system's rules, the probe
// creates one small file per name, with create-new semantics, in a short-lived directory
// beside the destination, and sees which names land on a file an earlier name created.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"

namespace larkfetch {

inline constexpr std::string_view kProbeDirPrefix = ".larkfetch-fs-probe-";
inline constexpr std::string_view kLookupRuleSuffix =
    " under the destination directory's filesystem lookup rules";

// For every name, the number of the name whose class it belongs to (its own number when it
// stands alone), and the suffix that a clash found with these classes carries: the lookup-rule
// suffix when the file system answered, empty when the names were plainly distinct.
struct LookupClasses {
    std::vector<std::size_t> owners;
    std::string suffix;

    bool operator==(const LookupClasses&) const = default;
};

// The name with its trailing "." and " " removed and its ASCII letters lower-cased. When all
// names are ASCII, only names that share a simple key with another are probed.
std::string simple_key(std::string_view name);

// Runs the probe for one group of distinct names inside `probe_parent`. The probe directory
// is removed again before this returns, whatever the outcome. When the probe cannot run for
// lack of permission (or on a read-only file system), the case sensitivity of the parent's
// existing entries may still prove the names distinct; otherwise the check fails rather than
// guess.
Result<LookupClasses> probe_lookup_rules(const std::optional<std::string>& probe_parent,
                                         const std::vector<std::string>& names);

}  // namespace larkfetch
