/*
 * Checks an event channel across threads: order of delivery, the end of the stream once no sender
 * is left, and the refusal of events once the receiver is gone.
 */
#include "runtime/event_channel.hpp"

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "support/runtime_fixture.hpp"

// The unbounded channel the events travel on from any thread to the UI.

namespace larkfetch {
namespace {

using namespace larkfetch::testing;

TEST_F(RuntimeTest, EventChannelDeliversInOrderAndEndsWhenSendersAreGone) {
    auto [sender, receiver] = make_event_channel<int>();
    {
        // This copy and the thread's own die with the block, leaving one sender.
        EventSender<int> other = sender;
        std::thread([other] {
            for (int i = 0; i < 100; ++i)
                other.send(i);
        }).join();
    }
    auto received = run([&]() -> awaitable<std::vector<int>> {
        std::vector<int> out;
        // The join above means all 100 events were sent before the first recv, so none of these
        // waits depends on a live producer.
        for (int i = 0; i < 100; ++i)
            out.push_back(*co_await receiver.recv());
        co_return out;
    }());
    ASSERT_EQ(received.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(received[i], i);

    // The last sender goes away from another thread while the receiver waits.
    auto ended =
        asio::co_spawn(asio::make_strand(rt_->executor()), receiver.recv(), asio::use_future);
    // The closure owns the last sender and dies with the thread. The receiver must then get an
    // empty optional, whether or not it was already waiting.
    std::thread([gone = std::move(sender)] {}).join();
    ASSERT_EQ(ended.wait_for(kGuard), std::future_status::ready);
    EXPECT_FALSE(ended.get().has_value());
}

TEST_F(RuntimeTest, EventSentAfterTheReceiverIsGoneIsDropped) {
    auto channel = make_event_channel<std::string>();
    EventSender<std::string> sender = std::move(channel.first);
    EXPECT_TRUE(sender.send("kept"));
    EXPECT_EQ(channel.second.try_recv(), std::optional<std::string>("kept"));
    { auto gone = std::move(channel.second); }
    // The receiver was moved into a local that died at once, so send reports false.
    EXPECT_FALSE(sender.send("dropped"));
}

}  // namespace
}  // namespace larkfetch
