/*
 * Checks local files against the metadata along one of two routes and turns the resulting summary
 * into the run's result. When standard output is not interactive, the check runs directly inside
 * the calling coroutine, and its hooks print failures as they are found. Otherwise the work goes
 * to the blocking pool, a hook keeps a shared status line current, and the report is printed after
 * the job has ended. Both routes run the same check loop and finish in check_outcome, so equal
 * summaries give equal results whichever way they were shown.
 */
#include "app/check_mode.hpp"

#include <unistd.h>

#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "downloader/directories.hpp"
#include "platform/env.hpp"
#include "platform/output.hpp"
#include "term/caps.hpp"
#include "term/display.hpp"
#include "ui/check/check_lines.hpp"
#include "ui/check/check_report.hpp"
#include "ui/theme/glyphs.hpp"
#include "ui/theme/palette.hpp"
#include "utils/config.hpp"
#include "utils/format.hpp"
#include "utils/paths.hpp"

namespace larkfetch {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kJobFailed = "Verification task failed: {}";

std::string_view file_word(std::size_t count) {
    return count == 1 ? "file" : "files";
}

// The text goes out in one call under the shared mutex, so writers that take the same lock cannot
// split it. No line feed is added: callers supply their own.
void print_stdout(std::string_view text) {
    std::lock_guard lock(stdout_mutex());
    write_all(STDOUT_FILENO, text);
}

// Paths and messages go to a terminal through the outside-text gate; a pipe or a file gets
// them exactly as they are.
TextGate stdout_gate(const TerminalCaps& caps) {
    if (!stdout_is_terminal())
        return [](std::string_view text) { return std::string(text); };
    // The flag is copied into the closure, so the returned gate does not depend on the lifetime of
    // `caps`.
    return [ascii = caps.ascii_only](std::string_view text) { return display_safe(text, ascii); };
}

// An interruption outranks failures: a run stopped after 3 bad files ends as Interrupted, not as
// VerificationFailed. `total` is the number of files selected, so 2 failures among 10 selected
// files give VerificationFailed{2, 10}.
Result<void> check_outcome(const CheckSummary& summary, std::uint64_t total) {
    if (summary.interrupted)
        return unexpected(AppError::Interrupted{});
    if (!summary.failed.empty())
        return unexpected(AppError::VerificationFailed{summary.failed.size(), total});
    return {};
}

// Taking `input` by value puts the job's data in this coroutine's frame, where it lives until the
// blocking call returns. The call does not suspend, so it occupies its pool thread throughout.
asio::awaitable<Result<CheckReport>> call_job(CheckJobInput input) {
    co_return run_check_job(std::move(input));
}

// The job on the blocking pool, awaited without blocking the run body's thread. A job that
// ends by an exception is a failed task, not a crash of the run.
asio::awaitable<Result<CheckReport>> await_check_job(asio::any_io_executor pool,
                                                     CheckJobInput input) {
    // With use_awaitable an exception from the spawned coroutine is rethrown at the co_await, so
    // the await has to stay inside this try block to be turned into an error value.
    try {
        auto on_pool = asio::co_spawn(pool, call_job(std::move(input)), asio::use_awaitable);
        co_return co_await std::move(on_pool);
    } catch (const std::exception& e) {
        co_return unexpected(AppError::FileSystem{fmt::format(kJobFailed, e.what())});
    }
}

}  // namespace

Result<CheckSummary> run_check_plain(const std::string& check_dir,
                                     const std::vector<XmlFile>& files,
                                     const InterruptState& interrupt, const VerboseLogger& logger) {
    // Read at the moment of printing, as every plain line of the program is.
    CheckHooks hooks;
    hooks.file_failed = [](const std::string& local, const std::vector<CheckIssue>& issues) {
        const TerminalCaps caps = stdout_capabilities();
        print_stdout(check_failed_line(local, issues, caps, stdout_gate(caps)));
    };
    hooks.interrupted = [] { print_stdout(check_interrupted_notice(stdout_capabilities())); };
    auto report = run_check_loop(check_dir, files, interrupt, logger, hooks);
    // Only an error of the loop itself ends here, without a summary. Files that fail verification
    // are no error at this level: they come back in the summary, and check_outcome judges them
    // later.
    if (!report)
        return unexpected(std::move(report).error());
    const TerminalCaps caps = stdout_capabilities();
    print_stdout(check_summary_text(report->summary, caps, stdout_gate(caps)));
    return std::move(report->summary);
}

Result<CheckReport> run_check_job(CheckJobInput input) {
    const std::size_t count = input.files.size();
    CheckHooks hooks;
    // The hook refers to `input` and `count` in this frame, so it may only be called while
    // run_check_loop is running. For the same reason `input` is not moved from below.
    hooks.before_file = [&](std::uint64_t done, std::uint64_t hashed,
                            std::chrono::nanoseconds elapsed, const std::string& local) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        // Both tests are needed: no time elapsed would mean dividing by zero, and nothing hashed
        // has no meaningful rate, so either case shows dashes. For example, 3,000,000 bytes in 1.5
        // s pass 2,000,000 to format_rate.
        const std::string rate = hashed > 0 && seconds > 0
                                     ? format_rate(static_cast<double>(hashed) / seconds)
                                     : std::string("---");
        const std::string& sep = input.separator;
        set_status_text(*input.status,
                        fmt::format("Checking {}/{} {} {} {} {} {} {} {}", done, count,
                                    input.file_word, sep, format_size(hashed), sep, rate, sep,
                                    display_safe(local, input.status->caps().ascii_only)));
    };
    return run_check_loop(input.check_dir, input.files, input.interrupt, input.logger, hooks);
}

// The body starts only once the awaitable is awaited, so `status` must still be alive then. The
// other arguments are held by value in the coroutine frame.
asio::awaitable<Result<void>> run_check_mode(CheckModeInput input, const StatusLine& status,
                                             asio::any_io_executor runtime,
                                             asio::any_io_executor blocking_pool) {
    // An error return leaves the status line to the run's guard, which clears it.
    auto dir = resolve_target_dir(input.output_dir, true);
    if (!dir)
        co_return unexpected(std::move(dir).error());
    // Taken before the files are moved into the job, because the outcome at the end still needs
    // the number.
    const std::uint64_t count = input.files.size();
    const TerminalCaps caps = status.caps();

    // This route has no co_await: the check holds the calling thread until it is done, printing as
    // it goes.
    if (!stdout_is_interactive()) {
        print_status_line(
            status,
            fmt::format("{} {} {} against {} metadata", paint_bold("Checking", caps),
                        paint_bold(std::to_string(count), caps), file_word(count), kServiceHost));
        auto summary = run_check_plain(*dir, input.files, input.interrupt, input.logger);
        if (!summary)
            co_return unexpected(std::move(summary).error());
        co_return check_outcome(*summary, count);
    }

    clear_status_line(status);
    // The report tells of an interruption; the Ctrl+C notice would only land in its way.
    const NoticeSuppressor suppressor(input.interrupt);
    // A second status line, separate from the caller's, which has just been cleared. Ownership is
    // shared with the job, so the line exists for as long as the job's hook can update it.
    auto progress = std::make_shared<const StatusLine>(start_delayed_status_line(
        fmt::format("Checking 0/{} {}", count, file_word(count)), runtime));
    // `*dir` is copied because the report below still shows it, while the files are moved because
    // only their count is needed later. The word and the separator become owned strings, so the
    // job borrows no text from this frame.
    CheckJobInput job{input.logger,
                      *dir,
                      std::move(input.files),
                      input.interrupt,
                      progress,
                      std::string(file_word(count)),
                      std::string(glyph_set(caps).separator)};
    auto waiting = await_check_job(std::move(blocking_pool), std::move(job));
    auto report = co_await std::move(waiting);
    // Cleared before the result is examined, so that the error return and the report both start
    // without the progress line; the job itself leaves that to its caller.
    clear_status_line(*progress);
    if (!report)
        co_return unexpected(std::move(report).error());

    const std::string shown_dir = display_path_with_home(*dir, process_env("HOME"));
    const std::string text =
        render_check_report(input.identifier, display_safe(shown_dir, caps.ascii_only), *report,
                            input.filter, caps, terminal_width());
    print_stdout(text + "\n");
    // Decided after printing, so a check that was interrupted or found failures still shows its
    // report before the run ends with an error.
    co_return check_outcome(report->summary, count);
}

}  // namespace larkfetch
