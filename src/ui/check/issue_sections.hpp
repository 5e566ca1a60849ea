#pragma once
// The findings of a large check run, in up to three sections (missing or unreadable files, MD5
// mismatches, size mismatches and leftover staging files), and the short per-file issue
// labels that the check report also uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/caps.hpp"
#include "term/styled.hpp"
#include "verify.hpp"

namespace larkfetch {

// One label per issue, joined with ", "; with `detail`, an MD5 mismatch carries both short
// digests around `inequality`.
std::string issue_labels(const std::vector<CheckIssue>& issues, bool detail,
                         std::string_view inequality);

// Empty for a width of 0 or when no result has an issue. Paths, messages and digests pass the
// display gate here.
std::vector<Line> check_issue_sections(const std::vector<CheckResult>& results,
                                       const TerminalCaps& caps, std::uint16_t width);

}  // namespace larkfetch
