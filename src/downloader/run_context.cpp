#include "downloader/run_context.hpp"

#include <utility>

#include "downloader/staging.hpp"

namespace larkfetch {

FileJob make_file_job(IndexedFile file, std::uint64_t file_count, const VerboseLogger& logger) {
    const PlannedFile& planned = file.file;
    // Without a digest the metadata's size is the last check of what arrived; the item's own
    // listing changes while it is served, so its recorded size promises nothing.
    std::optional<std::uint64_t> expected_size;
    if (!planned.md5 && !planned.summation)
        expected_size = planned.size;
    std::string staging_path = part_path(planned.local_path);
    VerboseLogger file_logger =
        file_count >= 2 ? logger_with_context(logger, planned.local_path) : logger;
    return FileJob{.file = std::move(file),
                   .staging_path = std::move(staging_path),
                   .expected_size = expected_size,
                   .logger = std::move(file_logger)};
}

}  // namespace larkfetch
