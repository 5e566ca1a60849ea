/*
 * Takes the selected files through a fixed sequence: private ones are set aside, the rest are
 * planned, the target directory is resolved, and the driver downloads the plan. RunDisplay is the
 * driver's view of the user interface: it handles the status line during the preliminary checks,
 * then starts the progress display and later shuts it down. The driver's summary finally decides
 * whether the run succeeds, was interrupted or had failed files.
 */
#include "app/download_mode.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "downloader/collision.hpp"
#include "downloader/directories.hpp"
#include "downloader/driver.hpp"
#include "platform/env.hpp"
#include "selection/plan.hpp"
#include "term/caps.hpp"
#include "ui/private_notice.hpp"
#include "ui/progress_ui.hpp"
#include "ui/sanitized_report.hpp"
#include "ui/theme/palette.hpp"
#include "utils/config.hpp"
#include "utils/paths.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

// The status line before the transfers, then the progress display (dashboard or plain lines).
class RunDisplay final : public DownloadDisplay {
  public:
    // The runtime and the input are kept by reference and must outlive the display; the skipped
    // names are owned.
    RunDisplay(Runtime& runtime, const DownloadModeInput& input, std::vector<std::string> skipped)
        : runtime_(runtime), input_(input), skipped_(std::move(skipped)) {}

    void checking_disk_space() override {
        set_status_text(input_.status, paint_bold("Checking available disk space...", caps()));
    }
    void checks_failed() override { clear_status_line(input_.status); }
    // On an interactive output the line is removed to leave room for the progress display.
    // Elsewhere it is ended with a lasting line, such as "Ready to download 1 file from" and the
    // identifier.
    void ready(std::uint64_t file_count) override {
        if (stdout_is_interactive()) {
            clear_status_line(input_.status);
            return;
        }
        print_status_line(input_.status,
                          fmt::format("{} to download {} {} from {}", paint_bold("Ready", caps()),
                                      paint_bold(fmt::format("{}", file_count), caps()),
                                      file_count == 1 ? "file" : "files",
                                      paint_amber(input_.item.identifier, caps())));
    }
    void sanitized(const RenamedFiles& renamed) override {
        report_sanitized_names(renamed, input_.logger);
    }
    // Joins what the input knows (limit, filter, skipped names) with what the driver has worked
    // out (root, queue, totals). The returned sender is the driver's channel for progress events;
    // the finisher stays here for finish().
    ProgressSender start(const DownloadStart& start,
                         std::shared_ptr<SchedulerState> scheduler) override {
        const std::string& id = input_.item.identifier;
        // The values are positional and must follow the field order of UiStartConfig. An empty
        // identifier is replaced by the service host, so the display has a name to show.
        UiStartConfig config{input_.cli.limit_rate,
                             id.empty() ? std::string(kServiceHost) : id,
                             display_path_with_home(start.root, process_env("HOME")),
                             skipped_,
                             start.queue,
                             input_.filter,
                             start.file_count,
                             start.total_bytes,
                             skipped_.size()};
        UiHandle handle = start_progress_ui(runtime_.executor(), std::move(config),
                                            std::move(scheduler), input_.interrupt);
        finisher_.emplace(std::move(handle.finisher));
        live_progress_ = handle.live_progress;
        return std::move(handle.events);
    }
    bool draws_live_progress() const override { return live_progress_; }
    asio::awaitable<void> finish() override {
        // Without a started display there is nothing to shut down. Moving out of the optional
        // leaves it engaged, so the reset afterwards is what makes a second call do nothing.
        if (finisher_)
            co_await finish_ui(std::move(*finisher_));
        finisher_.reset();
    }

  private:
    const TerminalCaps& caps() const { return input_.status.caps(); }

    Runtime& runtime_;
    const DownloadModeInput& input_;
    std::vector<std::string> skipped_;
    // Empty until start() has run, and again after finish().
    std::optional<UiFinisher> finisher_;
    // Holds true until start() replaces it with what the progress display reports.
    bool live_progress_ = true;
};

}  // namespace

// `input` lives in this coroutine's frame, which is what lets the display refer to it across the
// await below. `runtime` belongs to the caller and must outlive the whole download.
asio::awaitable<Result<void>> run_download_mode(Runtime& runtime, DownloadModeInput input) {
    // An error return leaves the status line to the run's guard, which clears it.
    auto kept = skip_private_files(std::move(input.files), input.cookies.has_value(), input.logger);
    if (!kept)
        co_return unexpected(std::move(kept).error());
    print_private_skip_notice(kept->skipped.size());

    const std::string output_dir = input.cli.output_dir.value_or(".");
    // Planning comes before the target directory is resolved, so a plan that fails returns without
    // reaching that step. When no directory is given, collisions are looked for under the current
    // one.
    auto plan = plan_file_urls(std::move(kept->kept), input.metadata_url, output_dir,
                               find_collision_on_disk);
    if (!plan)
        co_return unexpected(std::move(plan).error());
    auto root = resolve_target_dir(input.cli.output_dir, false);
    if (!root)
        co_return unexpected(std::move(root).error());
    // Saved before the plan is moved into the driver; the failure report needs it. Private files
    // set aside above are not counted.
    const std::uint64_t planned = plan->files.size();

    DownloadConfig config;
    config.rate_limit = input.cli.limit_rate;
    // Stays null when the run has no cookies. The test for private files above has to come first,
    // since the cookies are moved out of `input` here.
    std::shared_ptr<const CookieSource> cookies;
    if (input.cookies)
        cookies = std::make_shared<const CookieSource>(std::move(*input.cookies));
    // By now the files and cookies have been moved out of `input`, so the display must not read
    // those two members; it uses the others, such as `status`, `item` and `filter`.
    RunDisplay display(runtime, input, std::move(kept->skipped));
    RunServices services{.sender = std::make_shared<const ClientSender>(input.client),
                         .cookies = std::move(cookies),
                         .config = config,
                         .interrupt = input.interrupt,
                         .logger = input.logger,
                         .workers = runtime.executor(),
                         .hash_pool = runtime.blocking_executor()};
    // The driver borrows `display`, which stays in this frame until the await completes.
    auto summary =
        co_await download_files(std::move(*plan), std::move(*root), std::move(services), display);
    if (!summary)
        co_return unexpected(std::move(summary).error());
    // Tested before the failures, so an interrupted run is reported as such even if some files had
    // already failed. Otherwise 3 failures among 40 planned files give BatchFailed{3, 40}.
    if (summary->interrupted)
        co_return unexpected(AppError::Interrupted{});
    if (!summary->failures.empty())
        co_return unexpected(AppError::BatchFailed{summary->failures.size(), planned});
    co_return Result<void>{};
}

}  // namespace larkfetch
