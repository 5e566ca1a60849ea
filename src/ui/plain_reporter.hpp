#pragma once
// The display of a download run on an output that cannot be animated: one result line per
// finished file as it finishes, and the end-of-run summary.

#include <boost/asio/awaitable.hpp>

#include "downloader/progress.hpp"
#include "runtime/event_channel.hpp"
#include "term/caps.hpp"
#include "ui/state/ui_state.hpp"

namespace larkfetch {

// The UI task body: folds every event into its own state and prints as it goes. It ends after
// RunFinished, once the events already queued behind it are taken in (a file that finished
// just before the run did still gets its line), or when every sender is gone; both ends
// print the summary. `to_terminal` is true when standard output is a terminal, where outside
// text passes the display gate. Writes go to standard output under its lock; their errors are
// ignored.
boost::asio::awaitable<void> run_plain_reporter(UiStartConfig config, ProgressReceiver receiver,
                                                TerminalCaps caps, bool to_terminal);

}  // namespace larkfetch
