#pragma once
// Records the download driver shares with the per-file tasks and the transfer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "downloader/progress_types.hpp"
#include "downloader/retry.hpp"
#include "selection/plan.hpp"
#include "utils/byte_rate.hpp"
#include "utils/saturating.hpp"

namespace larkfetch {

// Files below 8 MiB weigh 1, below 64 MiB 2, larger or of unknown size 4. Both bounds are
// strict: exactly 8 MiB weighs 2, exactly 64 MiB weighs 4.
inline constexpr std::uint64_t kSmallFileLimit = 8ull * 1024 * 1024;
inline constexpr std::uint64_t kMediumFileLimit = 64ull * 1024 * 1024;

// The size weight of a file, which is also its admission weight.
std::uint64_t size_weight(std::optional<std::uint64_t> size);

// The settings of every transfer, built once per run and copied into every per-file task.
// There is no switch that turns MD5 checking off: a digest in the metadata is always checked.
struct DownloadConfig {
    std::optional<ByteRate> rate_limit;  // none means unlimited
    RetryPolicy retry;
    // The longest wait for the next chunk of a response body.
    std::chrono::nanoseconds chunk_timeout = std::chrono::seconds(60);
};

// One planned file with its place in the plan.
struct IndexedFile {
    FileId index;
    PlannedFile file;
};

// Files that finished with a result (completed, skipped or failed; not interrupted), counted
// in the order they finish. Copies share one count.
class FinishedCounter {
  public:
    FinishedCounter() : count_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

    // Counts one more finished file and returns the new count: that file's ordinal.
    std::uint64_t finish_one() { return count_->fetch_add(1) + 1; }
    std::uint64_t value() const { return count_->load(); }

  private:
    std::shared_ptr<std::atomic<std::uint64_t>> count_;
};

}  // namespace larkfetch
