// Plays scripted progress events into the download display, for tests and measurements of the
// display without a network. The display is started and finished exactly as a download run
// does it, on the terminal (or pipe) standard output is; Ctrl+C is handled as the program
// handles it.
//
//   event_player SCRIPT        plays the script, one command a line (see below)
//   event_player --bench N     N files of 1 MiB in 16 progress steps each, as fast as it can;
//                              reports frames and CPU time on standard error
//
// Script commands (sizes and totals may be "-" for unknown; names have no spaces):
//   config HOST FILES TOTAL_BYTES [RATE_LIMIT]    the start configuration (first line)
//   queue SIZE NAME                               a queued file of the start configuration
//   private N                                     private files skipped, counted
//   sleep MS
//   start ID SIZE NAME [HOST]
//   transfer ID TOTAL OFFSET
//   progress ID BYTES_DONE DELTA
//   status ID PHASE [RETRY_MS]                    PHASE: transfer resume redirect verify retry
//   hash ID HASHED TOTAL
//   ok ID NAME BYTES | skip ID NAME BYTES | mismatch ID NAME GOT EXPECTED | fail ID NAME MSG...
//   scheduler CEILING STREAK COOLDOWN_MS          a scheduler snapshot ("-" for no cooldown)
//   wait-interrupt MS                             waits up to MS for Ctrl+C
//   await-file PATH MS                            waits up to MS (or until Ctrl+C) for PATH
//                                                 (relative to the script's folder) to
//                                                 exist: holds a screen until a test read it
//   close                                         ends without RunFinished (senders dropped)
// Exit status: 0; 130 when interrupted (the display is told, then finished); 2 for a bad script.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/interrupt.hpp"
#include "runtime/runtime.hpp"
#include "ui/dashboard_task.hpp"
#include "ui/interrupt_notice.hpp"
#include "ui/progress_ui.hpp"

namespace asio = boost::asio;
using namespace larkfetch;

namespace {

using Words = std::vector<std::string>;

std::optional<std::uint64_t> size_arg(const std::string& w) {
    if (w == "-")
        return std::nullopt;
    return std::stoull(w);
}

FilePhase phase_arg(const std::string& w) {
    if (w == "resume")
        return FilePhase::Resume;
    if (w == "redirect")
        return FilePhase::Redirect;
    if (w == "verify")
        return FilePhase::VerifyMd5;
    if (w == "retry")
        return FilePhase::RetryWait;
    return FilePhase::Transfer;
}

std::string rest_of(const Words& w, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < w.size(); ++i)
        out += (i > from ? " " : "") + w[i];
    return out;
}

std::vector<Words> read_script(const char* path) {
    std::ifstream in(path);
    std::vector<Words> lines;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Words w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (!w.empty() && w[0] == "await-file" && w.size() > 1)
            w[1] = (std::filesystem::path(path).parent_path() / w[1]).string();
        if (!w.empty() && w[0][0] != '#')
            lines.push_back(std::move(w));
    }
    return lines;
}

UiStartConfig start_config(const std::vector<Words>& script) {
    UiStartConfig c;
    for (const Words& w : script) {
        if (w[0] == "config") {
            c.host = w.at(1);
            c.file_count = std::stoull(w.at(2));
            c.total_bytes = std::stoull(w.at(3));
            if (w.size() > 4)
                c.rate_limit = ByteRate{std::stoull(w[4])};
        } else if (w[0] == "queue") {
            c.queue.push_back(QueueItem{size_arg(w.at(1)), w.at(2), 4});
        } else if (w[0] == "private") {
            c.private_skipped_count = std::stoull(w.at(1));
        }
    }
    return c;
}

FileId id_arg(const std::string& w) {
    return FileId{static_cast<std::size_t>(std::stoull(w))};
}

// The event of one script line; none for the lines that are not events.
std::optional<ProgressEvent> event_of(const Words& w) {
    using E = ProgressEvent;
    const std::string& c = w[0];
    if (c == "start")
        return E::FileStarted{size_arg(w.at(2)), w.at(3),
                              w.size() > 4 ? std::optional(w[4]) : std::nullopt, id_arg(w.at(1)),
                              1};
    if (c == "transfer")
        return E::TransferStarted{size_arg(w.at(2)), id_arg(w.at(1)), std::stoull(w.at(3))};
    if (c == "progress")
        return E::Progress{std::nullopt, id_arg(w.at(1)), std::stoull(w.at(2)),
                           std::stoull(w.at(3))};
    if (c == "status") {
        E::FileStatus s;
        s.file_id = id_arg(w.at(1));
        s.phase = phase_arg(w.at(2));
        if (w.size() > 3) {
            s.retry_wait = std::chrono::milliseconds(std::stoll(w[3]));
            s.attempt = std::pair<std::uint32_t, std::uint32_t>{1, 3};
        }
        return s;
    }
    if (c == "hash")
        return E::HashProgress{size_arg(w.at(3)), id_arg(w.at(1)), std::stoull(w.at(2))};
    if (c == "ok")
        return E::FileFinished{
            w.at(2), FinishOutcome::Completed{std::chrono::seconds(1), std::stoull(w.at(3)), true},
            id_arg(w.at(1))};
    if (c == "skip")
        return E::FileFinished{w.at(2), FinishOutcome::Skipped{std::stoull(w.at(3)), false},
                               id_arg(w.at(1))};
    if (c == "mismatch")
        return E::FileFinished{w.at(2), FinishOutcome::Md5Mismatch{w.at(3), w.at(4)},
                               id_arg(w.at(1))};
    if (c == "fail")
        return E::FileFinished{w.at(2), FinishOutcome::Failed{rest_of(w, 3)}, id_arg(w.at(1))};
    if (c == "scheduler") {
        SchedulerSnapshot s;
        s.ceiling = std::stoull(w.at(1));
        s.success_streak = std::stoull(w.at(2));
        if (w.at(3) != "-")
            s.cooldown_remaining = std::chrono::milliseconds(std::stoll(w[3]));
        return E::SchedulerStatus{s};
    }
    return std::nullopt;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds ms) {
    asio::steady_timer t(co_await asio::this_coro::executor, ms);
    co_await t.async_wait(asio::use_awaitable);
}

// Sleeps in short steps so that a Ctrl+C is seen within 10 ms; false when interrupted.
asio::awaitable<bool> sleep_unless_interrupted(std::chrono::milliseconds ms,
                                               const InterruptState& interrupt) {
    const auto end = std::chrono::steady_clock::now() + ms;
    while (interrupt.is_running()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0))
            co_return true;
        co_await sleep_for(std::min(std::chrono::milliseconds(10),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(left)));
    }
    co_return false;
}

// Polls for `path` every 10 ms, up to `ms` or until interrupted.
asio::awaitable<void> await_file(const std::string& path, std::chrono::milliseconds ms,
                                 const InterruptState& interrupt) {
    const auto end = std::chrono::steady_clock::now() + ms;
    std::error_code ec;
    while (interrupt.is_running() && !std::filesystem::exists(path, ec) &&
           std::chrono::steady_clock::now() < end)
        co_await sleep_for(std::chrono::milliseconds(10));
}

asio::awaitable<int> play(Runtime& runtime, std::vector<Words> script) {
    const InterruptState interrupt = interrupt_state(print_interrupt_notice);
    std::optional<UiHandle> ui(
        start_progress_ui(runtime.executor(), start_config(script), nullptr, interrupt));
    for (const Words& w : script) {
        if (!interrupt.is_running())
            break;
        if (w[0] == "sleep") {
            co_await sleep_unless_interrupted(std::chrono::milliseconds(std::stoll(w.at(1))),
                                              interrupt);
        } else if (w[0] == "wait-interrupt") {
            const bool timed_out = co_await sleep_unless_interrupted(
                std::chrono::milliseconds(std::stoll(w.at(1))), interrupt);
            if (timed_out)
                break;
        } else if (w[0] == "await-file") {
            co_await await_file(w.at(1), std::chrono::milliseconds(std::stoll(w.at(2))), interrupt);
        } else if (w[0] == "close") {
            UiFinisher finisher = std::move(ui->finisher);
            ui.reset();
            // Only the finisher's sender is left; dropping it closes the channel unfinished.
            auto task_end = finisher.task_end;
            { UiFinisher gone = std::move(finisher); }
            auto ended = wait_until(task_end->wake, [&task_end] { return task_end->ended.load(); });
            co_await std::move(ended);
            co_return 0;
        } else if (std::optional<ProgressEvent> event = event_of(w)) {
            send_event(&ui->events, std::move(*event));
        }
    }
    const bool interrupted = !interrupt.is_running();
    if (interrupted)
        send_event(&ui->events, ProgressEvent::RunInterrupted{});
    co_await finish_ui(std::move(ui->finisher));
    co_return interrupted ? 130 : 0;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every file: started, transfer started, 16 progress steps of 64 KiB, completed. Nothing waits.
asio::awaitable<int> bench(Runtime& runtime, std::uint64_t files) {
    constexpr std::uint64_t kStep = 64 * 1024, kSteps = 16, kSize = kStep * kSteps;
    UiStartConfig config;
    config.host = "bench-item";
    config.file_count = files;
    config.total_bytes = files * kSize;
    for (std::uint64_t i = 0; i < files; ++i)
        config.queue.push_back(QueueItem{kSize, "dir/file-" + std::to_string(i) + ".bin", 4});
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    UiHandle ui =
        start_progress_ui(runtime.executor(), std::move(config), nullptr, InterruptState::make());
    std::chrono::nanoseconds longest_send{0};
    auto send = [&](ProgressEvent e) {
        const auto t = std::chrono::steady_clock::now();
        send_event(&ui.events, std::move(e));
        longest_send = std::max(longest_send, std::chrono::steady_clock::now() - t);
    };
    for (std::uint64_t i = 0; i < files; ++i) {
        const FileId id{static_cast<std::size_t>(i)};
        const std::string name = "dir/file-" + std::to_string(i) + ".bin";
        send(ProgressEvent::FileStarted{kSize, name, "ia800100.us.archive.org", id, 1});
        send(ProgressEvent::TransferStarted{kSize, id, 0});
        for (std::uint64_t s = 1; s <= kSteps; ++s)
            send(ProgressEvent::Progress{kSize, id, s * kStep, kStep});
        send(ProgressEvent::FileFinished{
            name, FinishOutcome::Completed{std::chrono::milliseconds(5), kSize, true}, id});
    }
    const auto produced = std::chrono::steady_clock::now();
    co_await finish_ui(std::move(ui.finisher));
    const double cpu = cpu_seconds() - cpu_before;
    const std::uint64_t frames = dashboard_frames_drawn();
    std::fprintf(stderr,
                 "files %llu  frames %llu  cpu %.3f s  cpu/frame %.1f us  producer %.1f ms  "
                 "longest send %.1f us  wall %.1f ms\n",
                 static_cast<unsigned long long>(files), static_cast<unsigned long long>(frames),
                 cpu, frames ? cpu / static_cast<double>(frames) * 1e6 : 0.0,
                 std::chrono::duration<double, std::milli>(produced - start).count(),
                 std::chrono::duration<double, std::micro>(longest_send).count(),
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string(argv[1]) == "--bench")) {
        std::fprintf(stderr, "usage: event_player SCRIPT | event_player --bench FILES\n");
        return 2;
    }
    auto runtime = Runtime::start(2);
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().c_str());
        return 1;
    }
    int code = 0;
    try {
        asio::awaitable<int> body = argc == 3 ? bench(**runtime, std::stoull(argv[2]))
                                              : play(**runtime, read_script(argv[1]));
        asio::co_spawn((*runtime)->main_context(), std::move(body),
                       [&](std::exception_ptr e, int c) { code = e ? 2 : c; });
        (*runtime)->main_context().run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bad script: %s\n", e.what());
        return 2;
    }
    (*runtime)->shutdown();
    return code;
}
