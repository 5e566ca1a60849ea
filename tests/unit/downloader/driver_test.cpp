/*
 * Tests the order in which files are queued and how their results are added up. Planned files are
 * indexed by input position, sorted and turned into display items; finished results are folded one
 * at a time into a tally. The input index survives sorting, so it can serve to break ties and to
 * identify failures.
 */
#include "downloader/driver.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace larkfetch {
namespace {

PlannedFile sized(std::optional<std::uint64_t> size, std::string name) {
    return PlannedFile{size, "https://archive.org/download/x/" + name, name, std::nullopt};
}

TEST(QueueTest, KnownSizesAscendingThenUnknownTiesByIndex) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // The digit in each name is its input index. Sorted by size this gives s2 (100 bytes), then m1
    // and m3, equal at 5 MiB and kept in index order, then u0 and u4, whose sizes are unknown.
    auto queue =
        index_planned_files({sized(std::nullopt, "u0"), sized(5 * MiB, "m1"), sized(100, "s2"),
                             sized(5 * MiB, "m3"), sized(std::nullopt, "u4")});
    sort_queue(queue);
    std::vector<std::uint64_t> order;
    for (const IndexedFile& f : queue)
        order.push_back(f.index.index());
    EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 1, 3, 0, 4}));

    const auto items = build_queue_items(queue);
    ASSERT_EQ(items.size(), 5u);
    // The last field is the one-based place in the sorted queue, not the input index: s2 has index
    // 2 but place 1, and u0 has index 0 but place 4.
    EXPECT_EQ(items[0], (QueueItem{100, "s2", 1}));
    EXPECT_EQ(items[3], (QueueItem{std::nullopt, "u0", 4}));
}

TEST(TallyTest, CountsOutcomesAndKeepsTheFirstInterruptionNote) {
    DownloadTally tally;
    auto result = [](const char* name, FileOutcome::Value outcome, std::uint64_t index) {
        return std::pair(FileResult{name, FileOutcome{std::move(outcome)}}, FileId(index));
    };
    tally_file_result(result("a", FileOutcome::Completed{}, 0), tally);
    tally_file_result(result("b", FileOutcome::Skipped{}, 1), tally);
    tally_file_result(result("c", FileOutcome::Failed{"boom", std::nullopt}, 5), tally);
    tally_file_result(result("d", FileOutcome::Interrupted{}, 2), tally);
    // A second interruption must not replace the note, which keeps naming 'd'.
    tally_file_result(result("e", FileOutcome::Interrupted{}, 3), tally);
    // Index 4 arrives after index 5, so the checks below can tell arrival order from sorted order.
    tally_file_result(result("f", FileOutcome::Failed{"bang", std::nullopt}, 4), tally);
    EXPECT_EQ(tally.summary.completed, 1u);
    EXPECT_EQ(tally.summary.skipped, 1u);
    EXPECT_TRUE(tally.interrupted);
    EXPECT_EQ(tally.interruption_note, "interrupted while downloading 'd'");
    ASSERT_EQ(tally.failures.size(), 2u);  // in arrival order; the driver sorts at the end
    EXPECT_EQ(tally.failures[0].first, FileId(5));
    EXPECT_EQ(tally.failures[1].second.name, "f");
}

}  // namespace
}  // namespace larkfetch
