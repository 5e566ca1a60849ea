#pragma once
// Download mode: the selected files fetched into the output directory.

#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "archive_metadata.hpp"
#include "cli.hpp"
#include "cookie.hpp"
#include "errors.hpp"
#include "net/http_client.hpp"
#include "platform/logger.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/runtime.hpp"
#include "selection/filter_summary.hpp"
#include "selection/item_url.hpp"
#include "ui/status_line.hpp"
#include "url/url.hpp"

namespace larkfetch {

// Everything the run has built by the time it turns to downloading.
struct DownloadModeInput {
    const Cli& cli;
    std::vector<XmlFile> files;  // the selected records, metadata order
    const Url& metadata_url;     // as requested, whatever redirects the request met
    const ItemUrl& item;
    HttpClient client;
    std::optional<CookieSource> cookies;
    InterruptState interrupt;
    VerboseLogger logger;
    const StatusLine& status;
    std::optional<FilterSummary> filter;
};

// Private files left out without cookies, the plan, the output directory, then the driver.
// A run with failed files ends with BatchFailed, an interrupted one with Interrupted.
boost::asio::awaitable<Result<void>> run_download_mode(Runtime& runtime, DownloadModeInput input);

}  // namespace larkfetch
