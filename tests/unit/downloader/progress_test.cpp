#include "downloader/progress.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "runtime/event_channel.hpp"

namespace larkfetch {
namespace {

TEST(EventsTest, SendEventKeepsOrderAndDropsWithoutAReceiver) {
    auto [sender, receiver] = make_event_channel<ProgressEvent>();
    send_event(nullptr, ProgressEvent::RunFinished{});  // no display: nothing happens

    const ProgressEvent started = ProgressEvent::FileStarted{std::uint64_t{10}, "a/b.txt",
                                                             "ia800.us.archive.org", FileId{3}, 1};
    const ProgressEvent status = ProgressEvent::FileStatus{
        std::nullopt, std::chrono::seconds(5), FileId{3},
        std::pair<std::uint32_t, std::uint32_t>{1, 3}, FilePhase::RetryWait};
    std::thread([&, s = sender] {
        send_event(&s, started);
        send_event(&s, status);
    }).join();
    EXPECT_EQ(receiver.try_recv(), std::optional<ProgressEvent>(started));
    EXPECT_EQ(receiver.try_recv(), std::optional<ProgressEvent>(status));
    EXPECT_EQ(receiver.try_recv(), std::nullopt);

    { auto gone = std::move(receiver); }
    send_event(&sender, ProgressEvent::RunInterrupted{});  // neither blocks nor fails
}

}  // namespace
}  // namespace larkfetch
