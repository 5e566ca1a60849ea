#include "downloader/driver.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "support/temp_dir.hpp"

namespace larkfetch {
namespace {

PlannedFile sized(std::optional<std::uint64_t> size, std::string name) {
    return PlannedFile{size, "https://archive.org/download/x/" + name, name, std::nullopt};
}

TEST(QueueTest, KnownSizesAscendingThenUnknownTiesByIndex) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // Indexes follow the position in this list and stay with the files through the sort. The
    // 100-byte file (2) comes first, then the two of 5 MiB (1, 3), then the unknown sizes (0, 4).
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
    // The last member is the place in the sorted queue counted from 1, not the file's index: "s2"
    // has index 2 but place 1.
    EXPECT_EQ(items[0], (QueueItem{100, "s2", 1}));
    EXPECT_EQ(items[3], (QueueItem{std::nullopt, "u0", 4}));
}

TEST(TallyTest, CountsOutcomesAndKeepsTheFirstInterruptionNote) {
    DownloadTally tally;
    // The index is given apart from the call order, so results can arrive out of order, as 5
    // before 4 does below.
    auto result = [](const char* name, FileOutcome::Value outcome, std::uint64_t index) {
        return std::pair(FileResult{name, FileOutcome{std::move(outcome)}}, FileId(index));
    };
    tally_file_result(result("a", FileOutcome::Completed{}, 0), tally);
    tally_file_result(result("b", FileOutcome::Skipped{}, 1), tally);
    tally_file_result(result("c", FileOutcome::Failed{"boom", std::nullopt}, 5), tally);
    tally_file_result(result("d", FileOutcome::Interrupted{}, 2), tally);
    tally_file_result(result("e", FileOutcome::Interrupted{}, 3), tally);
    tally_file_result(result("f", FileOutcome::Failed{"bang", std::nullopt}, 4), tally);
    EXPECT_EQ(tally.summary.completed, 1u);
    EXPECT_EQ(tally.summary.skipped, 1u);
    EXPECT_TRUE(tally.interrupted);
    // The later interruption of "e" leaves the note as it is.
    EXPECT_EQ(tally.interruption_note, "interrupted while downloading 'd'");
    ASSERT_EQ(tally.failures.size(), 2u);  // in arrival order; the driver sorts at the end
    EXPECT_EQ(tally.failures[0].first, FileId(5));
    EXPECT_EQ(tally.failures[1].second.name, "f");
}

namespace asio = boost::asio;

// A display that shows nothing and keeps the events' receiver alive.
class SilentDisplay final : public DownloadDisplay {
  public:
    void checking_disk_space() override {}
    void checks_failed() override {}
    void ready(std::uint64_t) override {}
    void sanitized(const RenamedFiles&) override {}
    ProgressSender start(const DownloadStart&, std::shared_ptr<SchedulerState>) override {
        auto [sender, receiver] = make_event_channel<ProgressEvent>();
        receiver_.emplace(std::move(receiver));
        // A structured binding is not moved implicitly on return, so the move is written out.
        return std::move(sender);
    }
    asio::awaitable<void> finish() override {
        // Set inside the coroutine body, so it shows that finish() was really awaited and not
        // merely called.
        finished = true;
        co_return;
    }
    bool finished = false;

  private:
    // Empty until start() creates the channel.
    std::optional<EventReceiver<ProgressEvent>> receiver_;
};

// A sender whose every request ends its task abnormally.
class ThrowingSender final : public RequestSender {
  public:
    asio::awaitable<Interruptible<SentAnswer>> send(HttpRequest, InterruptState) const override {
        throw std::runtime_error("the sender broke");
        // Never reached, but it makes this function a coroutine. Without it the exception would
        // leave the call itself instead of the co_await on its result.
        co_return Interruptible<SentAnswer>(unexpected(Interrupted{}));
    }
};

TEST(DriverTest, ATaskThatEndsAbnormallyEndsTheRun) {
    testing::TempDir dir;
    asio::io_context io;
    asio::thread_pool pool(1);
    SilentDisplay display;
    RunServices services{.sender = std::make_shared<const ThrowingSender>(),
                         .cookies = nullptr,
                         .config = DownloadConfig{},
                         .interrupt = InterruptState::make(),
                         .logger = VerboseLogger{},
                         .workers = io.get_executor(),
                         .hash_pool = pool.get_executor()};
    DownloadPlan plan{{sized(6, "a.bin"), sized(7, "b.bin")}, {}};
    auto future = asio::co_spawn(
        io, download_files(std::move(plan), dir.path(), std::move(services), display),
        asio::use_future);
    // The workers share this context, so run() returns once they and the driver have ended, and
    // get() then has its value ready.
    io.run();
    auto summary = future.get();
    ASSERT_FALSE(summary);
    EXPECT_EQ(app_error_message(summary.error()),
              "Network error: Download worker task failed: task failed: the sender broke");
    // The display has to be closed on the failing way out too.
    EXPECT_TRUE(display.finished);
    pool.join();
}

}  // namespace
}  // namespace larkfetch
