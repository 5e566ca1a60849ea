/*
 * Sorts a size into a weight; the smaller bound must be tested first.
 */
#include "downloader/records.hpp"

namespace larkfetch {

std::uint64_t size_weight(std::optional<std::uint64_t> size) {
    if (!size)
        return 4;
    if (*size < kSmallFileLimit)
        return 1;
    if (*size < kMediumFileLimit)
        return 2;
    return 4;
}

}  // namespace larkfetch
