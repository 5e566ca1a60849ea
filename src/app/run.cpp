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
#include "downloader/scheduler.hpp"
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

namespace {

// What the command line gives before any request is made.
struct LocalInputs {
    std::optional<CookieSource> cookies;
    FileFilter filter;
};

// The cookies, the filter and, for a check, the directory: a local input that cannot be used
// fails the run before any request is made.
Result<LocalInputs> read_local_inputs(const Cli& cli) {
    std::optional<CookieSource> cookies;
    if (cli.cookies) {
        auto loaded = load_cookies(*cli.cookies);
        if (!loaded)
            return unexpected(std::move(loaded).error());
        cookies = std::move(*loaded);
    }
    auto filter = build_file_filter(cli.filters);
    if (!filter)
        return unexpected(std::move(filter).error());
    if (cli.check) {
        if (auto dir = prepare_check_dir(cli.output_dir.value_or(".")); !dir)
            return unexpected(std::move(dir).error());
    }
    return LocalInputs{std::move(cookies), std::move(*filter)};
}

// The client through the proxies of the environment.
Result<HttpClient> client_from_environment() {
    auto proxy_config = proxy_config_from_env();
    if (!proxy_config)
        return unexpected(std::move(proxy_config).error());
    return build_http_client(*proxy_config);
}

// What every step after the start shares, read-only.
struct RunSession {
    Runtime& runtime;
    const Cli& cli;
    HttpClient client;
    std::optional<CookieSource> cookies;
    InterruptState interrupt;
    VerboseLogger logger;
    const StatusLine& status;
};

// The item the run is about and its files, selected and filtered.
struct SelectedFiles {
    ItemUrl item;
    Url metadata_url;  // as requested, whatever redirects the request met
    std::vector<XmlFile> files;
    // For the filter line of the list view, the check report and the download display.
    std::optional<FilterSummary> filter_summary;
};

// The item's metadata, then the files the address and the filter select.
asio::awaitable<Result<SelectedFiles>> fetch_selected_files(const RunSession& run,
                                                            const FileFilter& filter) {
    auto item = parse_item_url(run.cli.url);
    if (!item)
        co_return unexpected(std::move(item).error());
    auto address = Url::parse(metadata_url(*item));
    if (!address)
        co_return unexpected(from_url_error(address.error()));
    const RetryPolicy metadata_policy{};
    MetadataStatusLine metadata_status(run.status);
    auto fetching =
        fetch_metadata(std::move(*address), run.client, metadata_status, metadata_policy,
                       run.interrupt, run.logger, run.cookies ? &*run.cookies : nullptr);
    auto fetched = co_await std::move(fetching);
    if (!fetched)
        co_return unexpected(std::move(fetched).error());

    auto selected = select_direct_file(std::move(fetched->files), *item);
    if (!selected)
        co_return unexpected(std::move(selected).error());
    const std::uint64_t total = selected->size();
    auto files = apply_file_filter(filter, std::move(*selected));
    if (!files)
        co_return unexpected(std::move(files).error());
    std::optional<FilterSummary> filter_summary;
    if (!run.cli.filters.empty())
        filter_summary = FilterSummary{run.cli.filters, files->size(), total};
    co_return SelectedFiles{std::move(*item), std::move(fetched->url), std::move(*files),
                            std::move(filter_summary)};
}

// The mode the command line asks for, on the selected files.
asio::awaitable<Result<void>> run_mode(RunSession& run, SelectedFiles selected) {
    if (run.cli.list) {
        run_list_mode(selected.item.identifier, selected.files, selected.filter_summary,
                      run.status);
        co_return Result<void>{};
    }
    if (run.cli.check) {
        auto checked = run_check_mode(
            CheckModeInput{run.cli.output_dir, selected.item.identifier, std::move(selected.files),
                           std::move(selected.filter_summary), run.interrupt, run.logger},
            run.status, run.runtime.executor(), run.runtime.blocking_executor());
        co_return co_await std::move(checked);
    }
    DownloadModeInput download{run.cli,
                               std::move(selected.files),
                               selected.metadata_url,
                               selected.item,
                               run.client,
                               std::move(run.cookies),
                               run.interrupt,
                               run.logger,
                               run.status,
                               std::move(selected.filter_summary)};
    auto downloading = run_download_mode(run.runtime, std::move(download));
    co_return co_await std::move(downloading);
}

}  // namespace

std::size_t workers_to_keep_busy(const Cli& cli) {
    return cli.list || cli.check ? 1 : std::size_t{kSchedulerCapacity};
}

asio::awaitable<Result<void>> async_main_body(Runtime& runtime, Cli cli) {
    const VerboseLogger logger{cli.verbose ? LogSink::Stderr : LogSink::Disabled, nullptr,
                               stderr_line_gate()};
    auto local = read_local_inputs(cli);
    if (!local)
        co_return unexpected(std::move(local).error());
    auto client = client_from_environment();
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

    RunSession run{.runtime = runtime,
                   .cli = cli,
                   .client = std::move(*client),
                   .cookies = std::move(local->cookies),
                   .interrupt = interrupt,
                   .logger = logger,
                   .status = status};
    auto fetching = fetch_selected_files(run, local->filter);
    auto selected = co_await std::move(fetching);
    if (!selected)
        co_return unexpected(std::move(selected).error());
    auto running = run_mode(run, std::move(*selected));
    co_return co_await std::move(running);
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
