#include "app/run.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "app/check_mode.hpp"
#include "app/client_setup.hpp"
#include "app/download_mode.hpp"
#include "app/entry.hpp"
#include "app/list_mode.hpp"
#include "cookie.hpp"
#include "downloader/directories.hpp"
#include "metadata_request.hpp"
#include "platform/logger.hpp"
#include "runtime/interrupt.hpp"
#include "runtime/runtime.hpp"
#include "selection/filter.hpp"
#include "selection/filter_summary.hpp"
#include "selection/item_url.hpp"
#include "selection/plan.hpp"
#include "term/caps.hpp"
#include "term/display.hpp"
#include "ui/interrupt_notice.hpp"
#include "ui/metadata_status.hpp"
#include "ui/status_line.hpp"
#include "ui/theme/palette.hpp"
#include "utils/config.hpp"

namespace larkfetch {

namespace asio = boost::asio;

asio::awaitable<Result<void>> async_main_body(Runtime& runtime, Cli cli) {
    const VerboseLogger logger{cli.verbose ? LogSink::Stderr : LogSink::Disabled, nullptr,
                               stderr_line_gate()};

    std::optional<CookieSource> cookies;
    if (cli.cookies) {
        auto loaded = load_cookies(*cli.cookies);
        if (!loaded)
            co_return unexpected(std::move(loaded).error());
        cookies = std::move(*loaded);
    }
    auto filter = build_file_filter(cli.filters);
    if (!filter)
        co_return unexpected(std::move(filter).error());
    // A check directory that cannot be used fails the run before any request is made.
    if (cli.check) {
        if (auto dir = prepare_check_dir(cli.output_dir.value_or(".")); !dir)
            co_return unexpected(std::move(dir).error());
    }

    auto proxy_config = proxy_config_from_env();
    if (!proxy_config)
        co_return unexpected(std::move(proxy_config).error());
    auto client = build_http_client(*proxy_config);
    if (!client)
        co_return unexpected(std::move(client).error());

    // The Ctrl+C handler is installed here, once the client exists; an interrupt before this
    // point ends the process the default way.
    const InterruptState interrupt = interrupt_state(print_interrupt_notice);
    const TerminalCaps caps = stdout_capabilities();
    const StatusLine status = start_status_line(
        paint_bold(fmt::format("Preparing {} request...", kServiceHost), caps), runtime.executor());
    // Every return from here on leaves no status line behind, unless the line was ended first.
    const StatusLineGuard status_guard(status);

    auto item = parse_item_url(cli.url);
    if (!item)
        co_return unexpected(std::move(item).error());

    auto address = Url::parse(metadata_url(*item));
    if (!address)
        co_return unexpected(from_url_error(address.error()));
    const RetryPolicy metadata_policy{};
    MetadataStatusLine metadata_status(status);
    auto fetched =
        co_await fetch_metadata(std::move(*address), *client, metadata_status, metadata_policy,
                                interrupt, logger, cookies ? &*cookies : nullptr);
    if (!fetched)
        co_return unexpected(std::move(fetched).error());

    auto selected = select_direct_file(std::move(fetched->files), *item);
    if (!selected)
        co_return unexpected(std::move(selected).error());
    const std::uint64_t total = selected->size();
    auto files = apply_file_filter(*filter, std::move(*selected));
    if (!files)
        co_return unexpected(std::move(files).error());
    // For the filter line of the list view, the check report and the download display.
    std::optional<FilterSummary> filter_summary;
    if (!cli.filters.empty())
        filter_summary = FilterSummary{cli.filters, files->size(), total};

    if (cli.list) {
        run_list_mode(item->identifier, *files, filter_summary, status);
        co_return Result<void>{};
    }
    if (cli.check) {
        auto checked =
            run_check_mode(CheckModeInput{cli.output_dir, item->identifier, std::move(*files),
                                          std::move(filter_summary), interrupt, logger},
                           status, runtime.executor(), runtime.blocking_executor());
        co_return co_await std::move(checked);
    }
    DownloadModeInput download{cli,     std::move(*files),        fetched->url, *item,
                               *client, std::move(cookies),       interrupt,    logger,
                               status,  std::move(filter_summary)};
    co_return co_await run_download_mode(runtime, std::move(download));
}

int run_async_main(Runtime& runtime, Cli cli) {
    asio::io_context& main_context = runtime.main_context();
    std::optional<Result<void>> outcome;
    std::exception_ptr failure;
    asio::co_spawn(main_context, async_main_body(runtime, std::move(cli)),
                   [&](std::exception_ptr e, Result<void> r) {
                       if (e)
                           failure = e;
                       else
                           outcome.emplace(std::move(r));
                   });
    main_context.run();
    // An exception on the main path is an invariant violation: let it end the process.
    if (failure)
        std::rethrow_exception(failure);
    return finish_run(*outcome);
}

}  // namespace larkfetch
