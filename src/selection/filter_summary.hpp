#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace larkfetch {

// What the -f patterns did to the item's file list; present only when a pattern was given.
struct FilterSummary {
    std::vector<std::string> patterns;  // as typed, in command-line order
    std::uint64_t matched = 0;          // files left after the filters
    std::uint64_t total = 0;            // files before them (after the single-file selection)

    bool operator==(const FilterSummary&) const = default;
};

}  // namespace larkfetch
