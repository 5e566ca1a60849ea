#pragma once
// The small types the progress events carry: a file's id, a queued file as the display is told
// of it, and a copy of the host back-pressure counters. They sit below the domain, with no
// include of this program's own, so that the engine which fills them and the display which
// reads them share them without the display taking in the engine.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace larkfetch {

// A file's identity for the whole run: its position in the plan's file list, from 0. It is
// the file id of the file's progress events and the key by which failures are ordered; a
// type of its own, so that a byte count or a cost can never pass for it.
class FileId {
  public:
    constexpr FileId() = default;
    constexpr explicit FileId(std::uint64_t index) : index_(index) {}

    constexpr std::uint64_t index() const { return index_; }
    constexpr auto operator<=>(const FileId&) const = default;

  private:
    std::uint64_t index_ = 0;
};

// What the UI is told about one queued file.
struct QueueItem {
    std::optional<std::uint64_t> size;
    std::string name;  // the file's local path
    std::uint64_t weight = 4;

    bool operator==(const QueueItem&) const = default;
};

// A copy of the host back-pressure counters, taken under their lock.
struct SchedulerSnapshot {
    std::uint64_t in_use = 0;
    std::uint64_t ceiling = 4;
    std::uint64_t success_streak = 0;
    std::optional<std::chrono::nanoseconds> cooldown_remaining;

    bool operator==(const SchedulerSnapshot&) const = default;
};

}  // namespace larkfetch
