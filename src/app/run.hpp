#pragma once
// The run body: one whole run, from the command line to the run's result.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "archive_metadata.hpp"
#include "cli.hpp"
#include "errors.hpp"

namespace larkfetch {

class Runtime;

// Runs on the main thread's own executor; spawned work goes to the runtime's workers and
// blocking pool.
boost::asio::awaitable<Result<void>> async_main_body(Runtime& runtime, Cli cli);

// Blocks the calling (main) thread on the run body, maps its result to the exit code and
// writes the final error line when one is due.
int run_async_main(Runtime& runtime, Cli cli);

// The sum of the sizes the records give (a record without one adds nothing). Sizes come from
// the server, so the sum saturates instead of wrapping.
std::uint64_t total_known_size(const std::vector<XmlFile>& files);

// The plain listing: the summary text (without "Archive has ") and one "{:>9} {}" line per
// file, in metadata order. Names stay exactly as the metadata spells them unless the listing
// goes to a terminal (`to_terminal`), where they pass the outside-text gate.
struct PlainListing {
    std::string summary;
    std::vector<std::string> lines;
};
PlainListing plain_listing(const std::vector<XmlFile>& files, bool to_terminal = false,
                           bool ascii_only = false);

}  // namespace larkfetch
