#pragma once
// The display of one download run: started by the driver before the first file, finished
// after the last.

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "downloader/progress.hpp"
#include "runtime/event_channel.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/wake_all.hpp"
#include "ui/state/ui_state.hpp"

namespace larkfetch {

struct SchedulerState;

namespace detail {
// Set once the UI task has ended, however it ended.
struct UiTaskEnd {
    std::atomic<bool> ended{false};
    WakeAll wake;
};
}  // namespace detail

// What finish_ui needs: a sender of its own, so the end of the run can be told even after the
// driver's senders are gone, and the means to wait for the UI task.
struct UiFinisher {
    ProgressSender sender;
    std::shared_ptr<detail::UiTaskEnd> task_end;
};

struct UiHandle {
    // The driver clones this into every per-file task.
    ProgressSender events;
    UiFinisher finisher;
    // The dashboard draws each file's live progress; plain lines show only how files ended.
    bool live_progress = true;
};

// Spawns the UI task on a strand of `runtime` (the workers' executor) and returns at once.
// The task ends after RunFinished or when every sender of the handle and its clones is gone,
// so a handle dropped on an error path still ends it, summary printed. A failure inside the
// task never reaches the run: its outcome is not looked at, and later events are dropped.
UiHandle start_progress_ui(boost::asio::any_io_executor runtime, UiStartConfig config,
                           std::shared_ptr<SchedulerState> scheduler, InterruptState interrupt);

// Tells the UI task that the run is over and waits until it has printed everything; returns
// at once when the task has already ended.
boost::asio::awaitable<void> finish_ui(UiFinisher finisher);

}  // namespace larkfetch
