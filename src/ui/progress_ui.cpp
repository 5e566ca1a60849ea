#include "ui/progress_ui.hpp"

#include <unistd.h>

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "platform/output.hpp"
#include "term/caps.hpp"
#include "ui/dashboard_task.hpp"
#include "ui/plain_reporter.hpp"

namespace larkfetch {

namespace {

// The UI task of an interactive terminal: the animated dashboard, which falls back to the
// plain reporter itself on a terminal it cannot use.
boost::asio::awaitable<void> interactive_ui_task(UiStartConfig config, ProgressReceiver receiver,
                                                 std::shared_ptr<SchedulerState> scheduler,
                                                 InterruptState interrupt, TerminalCaps caps) {
    return run_dashboard(std::move(config), std::move(receiver), caps, std::move(scheduler),
                         std::move(interrupt));
}

}  // namespace

UiHandle start_progress_ui(boost::asio::any_io_executor runtime, UiStartConfig config,
                           std::shared_ptr<SchedulerState> scheduler, InterruptState interrupt) {
    auto [events, receiver] = make_event_channel<ProgressEvent>();
    ProgressSender finisher_sender(events);
    auto task_end = std::make_shared<detail::UiTaskEnd>();

    const TerminalCaps caps = stdout_capabilities();
    const bool live = stdout_is_interactive();
    // The plain reporter needs neither the scheduler nor the interrupt state; both references
    // are let go by the time this returns.
    boost::asio::awaitable<void> task =
        live ? interactive_ui_task(std::move(config), std::move(receiver), std::move(scheduler),
                                   std::move(interrupt), caps)
             : run_plain_reporter(std::move(config), std::move(receiver), caps,
                                  is_terminal(STDOUT_FILENO));

    boost::asio::co_spawn(boost::asio::make_strand(runtime), std::move(task),
                          [task_end](std::exception_ptr) {
                              task_end->ended.store(true);
                              task_end->wake.notify_all();
                          });
    return UiHandle{std::move(events), UiFinisher{std::move(finisher_sender), std::move(task_end)},
                    live};
}

boost::asio::awaitable<void> finish_ui(UiFinisher finisher) {
    send_event(&finisher.sender, ProgressEvent::RunFinished{});
    detail::UiTaskEnd& end = *finisher.task_end;
    auto waited = wait_until(end.wake, [&end] { return end.ended.load(); });
    co_await std::move(waited);
}

}  // namespace larkfetch
