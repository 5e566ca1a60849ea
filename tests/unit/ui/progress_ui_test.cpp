#include "ui/progress_ui.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "downloader/scheduler.hpp"
#include "platform/output.hpp"
#include "support/screen_model.hpp"
#include "support/stdout_capture.hpp"

namespace larkfetch {
namespace {

namespace asio = boost::asio;

ProgressEvent completed(std::uint64_t id, std::string name) {
    return ProgressEvent::FileFinished{
        std::move(name), FinishOutcome::Completed{std::chrono::seconds(1), 1, false}, FileId{id}};
}

// Runs a driver coroutine on a real io_context with standard output sent to a file (a
// redirected run) or to a terminal, in the ASCII locale without colour; returns what reached
// standard output.
template <typename Driver>
std::string run_driver(Driver driver, bool terminal = false) {
    testing::StdoutCapture capture(terminal);
    asio::io_context io;
    bool ended = false;
    asio::co_spawn(io, driver(io.get_executor()), [&](std::exception_ptr e) {
        ended = true;
        EXPECT_FALSE(e);
    });
    io.run_for(std::chrono::seconds(10));
    EXPECT_TRUE(ended);
    return capture.output();
}

asio::awaitable<void> wait_until_ended(const UiFinisher& finisher) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 1000 && !finisher.task_end->ended.load(); ++i) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

TEST(ProgressUiTest, RedirectedOutputGetsThePlainReporterAndFinishWaitsForItsSummary) {
    auto scheduler = new_scheduler_state();
    InterruptState interrupt = InterruptState::make();
    long scheduler_refs = 0;
    const std::string out = run_driver([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        UiStartConfig config;
        config.file_count = 2;
        UiHandle ui = start_progress_ui(ex, std::move(config), scheduler, interrupt);
        // Only a dashboard would keep it.
        scheduler_refs = scheduler.use_count();

        const ProgressSender task_sender(ui.events);
        task_sender.send(completed(0, "a"));
        ui.events.send(completed(1, "b"));
        co_await finish_ui(std::move(ui.finisher));
        // Anything written now lands after the summary, if finish_ui really waited for it.
        write_all(STDOUT_FILENO, "after finish\n");
        // The UI task is gone: later events are dropped.
        EXPECT_FALSE(task_sender.send(completed(2, "late")));
    });
    EXPECT_EQ(scheduler_refs, 1);
    EXPECT_EQ(out,
              "+ a  (1B in 1.00s)\n"
              "+ b  (1B in 1.00s)\n"
              "+ Completed: 2 ok | 0 skipped\n"
              "after finish\n");
}

TEST(ProgressUiTest, FinishAfterTheTaskHasEndedReturnsAtOnce) {
    bool finished = false;
    const std::string out = run_driver([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        UiHandle ui = start_progress_ui(ex, {}, nullptr, InterruptState::make());
        ui.events.send(ProgressEvent::RunFinished{});
        co_await wait_until_ended(ui.finisher);
        EXPECT_TRUE(ui.finisher.task_end->ended.load());
        EXPECT_FALSE(ui.events.send(completed(0, "late")));
        co_await finish_ui(std::move(ui.finisher));
        finished = true;
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(out, "+ Completed: 0 ok | 0 skipped\n");
}

TEST(ProgressUiTest, DroppingTheHandleStillEndsTheTaskWithItsSummary) {
    std::shared_ptr<detail::UiTaskEnd> task_end;
    const std::string out = run_driver([&](asio::any_io_executor ex) -> asio::awaitable<void> {
        std::optional<UiHandle> ui(start_progress_ui(ex, {}, nullptr, InterruptState::make()));
        task_end = ui->finisher.task_end;
        ui->events.send(completed(0, "a"));
        ui.reset();  // an error path that never calls finish_ui
        co_return;
    });
    ASSERT_TRUE(task_end);
    EXPECT_TRUE(task_end->ended.load());
    EXPECT_EQ(out, "+ a  (1B in 1.00s)\n+ Completed: 1 ok | 0 skipped\n");
}

// An interactive terminal gets the dashboard, and at the end the card and the issue sections
// in its place, with outside text made safe for the terminal and the cursor given back.
TEST(ProgressUiTest, InteractiveTerminalGetsTheDashboardAndItsSummary) {
    std::string out = run_driver(
        [&](asio::any_io_executor ex) -> asio::awaitable<void> {
            UiStartConfig config;
            config.host = "item";
            config.file_count = 1;
            UiHandle ui =
                start_progress_ui(ex, config, new_scheduler_state(), InterruptState::make());
            ui.events.send(
                ProgressEvent::FileFinished{"a\x1b[2J", FinishOutcome::Failed{"no"}, FileId{0}});
            co_await finish_ui(std::move(ui.finisher));
        },
        true);
    const std::size_t hide = out.find("\x1b[?25l"), show = out.find("\x1b[?25h");
    ASSERT_NE(hide, std::string::npos);
    ASSERT_NE(show, std::string::npos);
    EXPECT_LT(hide, show);
    out.erase(show, 6);
    out.erase(hide, 6);
    // The capture's terminal is raw; a terminal in its usual mode turns "\n" into "\r\n".
    std::string cooked;
    for (char c : out)
        cooked += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // As wide as the capture's terminal; taller, so that nothing scrolls away.
    test::ScreenModel screen(40, 20);
    screen.feed(cooked);
    std::vector<std::string> rows;
    for (int y = 0; y < 11; ++y) {
        std::string row = screen.row_text(y);
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    // The run's time is measured: a busy machine may take more than 0.00s to get here.
    const std::regex elapsed("time [0-9]\\.[0-9]{2}s");
    EXPECT_TRUE(std::regex_search(rows[3], elapsed)) << rows[3];
    rows[3] = std::regex_replace(rows[3], elapsed, "time 0.00s");
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "+- larkfetch | item ------ x 1 failed -+",
                        "| xxxxxxxxxxxxxxxxxxxxxxxxxxx  0/1  0% |",
                        "| + 0 ok  x 1 fail           speed --- |",
                        "| data 0B   time 0.00s   peak ---      |",
                        "| dir .                                |",
                        "+--------------------------------------+",
                        "",
                        "| x Transfer failures (1)",
                        "| x a?[2J",
                        "|   no",
                        "",
                    }));
}

}  // namespace
}  // namespace larkfetch
