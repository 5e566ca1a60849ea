// CPU time of one dashboard frame: folding a tick's worth of events, rendering the frame of a
// 10,000-file run at 100 columns into a cell buffer, and diffing it against the previous frame
// into the bytes the terminal gets. Five runs of 5,000 frames; prints each run and the median
// with the min-max, in microseconds of process CPU time per frame.
//
//   dashboard_frame_bench [FILES] [WIDTH]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "term/cell_buffer.hpp"
#include "term/diff_writer.hpp"
#include "ui/dashboard_tick.hpp"
#include "ui/render/dashboard.hpp"

using namespace larkfetch;

int main(int argc, char** argv) {
    const std::uint64_t files = argc > 1 ? std::stoull(argv[1]) : 10000;
    const std::uint16_t width = argc > 2 ? static_cast<std::uint16_t>(std::stoul(argv[2])) : 100;
    constexpr std::uint64_t kSize = 1 << 20, kStep = kSize / 16;
    constexpr int kRuns = 5, kFrames = 5000;
    const TerminalCaps caps{false, false, ColourLevel::TrueColour};

    std::vector<double> per_frame;
    std::size_t bytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        UiStartConfig config;
        config.host = "bench-item";
        config.file_count = files;
        config.total_bytes = files * kSize;
        for (std::uint64_t i = 0; i < files; ++i)
            config.queue.push_back(QueueItem{kSize, "dir/file-" + std::to_string(i) + ".bin", 4});
        auto now = std::chrono::steady_clock::now();
        UiState state = new_ui_state(config, now);
        CellBuffer previous;
        FrameCursor cursor;
        std::uint64_t next_file = 0;
        std::vector<std::uint64_t> done(4, 0);

        const std::clock_t start = std::clock();
        for (int frame = 0; frame < kFrames; ++frame) {
            now += std::chrono::milliseconds(33);
            // Four files in flight, each a step further per frame; a finished one is replaced.
            while (state.rows.size() < 4 && next_file < files) {
                const FileId id{static_cast<std::size_t>(next_file)};
                apply_event(state,
                            ProgressEvent::FileStarted{
                                kSize, "dir/file-" + std::to_string(next_file) + ".bin",
                                "ia800100.us.archive.org", id, 1},
                            now);
                apply_event(state, ProgressEvent::TransferStarted{kSize, id, 0}, now);
                ++next_file;
            }
            for (std::size_t r = 0; r < state.rows.size(); ++r) {
                FileRow& row = state.rows[r];
                const std::uint64_t bytes_done = std::min(row.bytes_done + kStep, kSize);
                const FileId id = row.file_id;
                apply_event(state, ProgressEvent::Progress{kSize, id, bytes_done, kStep}, now);
                if (bytes_done == kSize) {
                    apply_event(
                        state,
                        ProgressEvent::FileFinished{
                            "f", FinishOutcome::Completed{std::chrono::seconds(1), kSize, true},
                            id},
                        now);
                    --r;
                }
            }
            (void)dashboard_tick(state, now, std::nullopt);
            CellBuffer next(width, 8);
            render_dashboard(next, next.area(), state, caps);
            bytes += diff_frames(previous, next, caps, cursor).size();
            previous = std::move(next);
        }
        const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        per_frame.push_back(cpu / kFrames * 1e6);
        std::printf("run %d: %.1f us per frame\n", run + 1, per_frame.back());
    }
    std::vector<double> sorted = per_frame;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "files %llu width %u: median %.1f us per frame (min %.1f, max %.1f); %.0f bytes "
        "per frame written\n",
        static_cast<unsigned long long>(files), width, sorted[kRuns / 2], sorted.front(),
        sorted.back(), static_cast<double>(bytes) / (kRuns * kFrames));
}
