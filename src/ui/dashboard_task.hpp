#pragma once
// The display of a download run on an interactive terminal: the animated dashboard in a few
// rows under the command line, and at the end the summary card and the issue sections in its
// place.

#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "downloader/progress.hpp"
#include "runtime/event_channel.hpp"
#include "runtime/interrupt.hpp"
#include "term/caps.hpp"
#include "ui/state/ui_state.hpp"

namespace larkfetch {

class SchedulerState;

// The UI task body. It owns its state, takes events as they come (never making a sender
// wait), animates between them, and ends once RunFinished has been seen or every sender is
// gone, after printing the summary. While it runs the cursor is hidden and, with an interrupt
// state, Ctrl+C prints no notice of its own: the summary tells of the interruption. A terminal
// whose size cannot be read gets the plain reporter instead. Terminal errors are dropped.
boost::asio::awaitable<void> run_dashboard(UiStartConfig config, ProgressReceiver receiver,
                                           TerminalCaps caps,
                                           std::shared_ptr<SchedulerState> scheduler,
                                           std::optional<InterruptState> interrupt);

// Frames drawn by every dashboard of this process so far (for measurements).
std::uint64_t dashboard_frames_drawn();

}  // namespace larkfetch
