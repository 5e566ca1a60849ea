/*
 * Moves one event into an optional channel sender and discards the send result.
 */
#include "downloader/progress.hpp"

#include "runtime/event_channel.hpp"

namespace larkfetch {

void send_event(const ProgressSender* sender, ProgressEvent event) {
    if (sender != nullptr)
        (void)sender->send(std::move(event));
}

}  // namespace larkfetch
