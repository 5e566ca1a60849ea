// Times hash_file_md5 (8 KiB reads on the blocking pool) against md5sum on the same
// page-cached file, alternating the two in one run. Not part of the test run.
//
//   md5_bench [--dir DIR] [--size-mib N] [--runs R]
//
// The file is written once into DIR (default /tmp), read once so that it sits in the page
// cache, and removed at the end.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "downloader/fs_safety.hpp"
#include "downloader/md5.hpp"

namespace {

using namespace larkfetch;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Figures are seconds per run; the MiB/s values are worked out from them when printing.
struct Stats {
    double median, min, max;
};

// Takes the list by value, so sorting leaves the caller's run order alone. The list must hold at
// least one time. The median is the element at size / 2: index 2 of five runs, and with four runs
// also index 2, the upper of the two middle values.
Stats stats_of(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return {seconds[seconds.size() / 2], seconds.front(), seconds.back()};
}

// Drives the coroutine on an io_context of its own, on the calling thread, while the pool is there
// for the hashing. A failure comes back as its message in place of a digest, so the comparison in
// main fails and prints it.
std::string hash_with_program(const std::string& root, const std::string& name,
                              asio::thread_pool& pool) {
    asio::io_context worker;
    std::string digest;
    const InterruptState running = InterruptState::make();
    asio::co_spawn(worker, hash_file_md5(pool.get_executor(), root, name, running, std::nullopt),
                   [&](std::exception_ptr, SafePathResult<std::string> r) {
                       digest = r ? *r : app_error_message(r.error().error);
                   });
    // Returns once the coroutine and its completion handler have run, so digest is set by then and
    // the handler's reference to it stays valid.
    worker.run();
    return digest;
}

std::string hash_with_md5sum(const std::string& path) {
    std::string command = "md5sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[64] = {};
    // md5sum prints the 32 hex digits first, so reading 32 bytes takes the digest and leaves out
    // the file name. If the pipe can't be opened, n is 0 and the result is empty.
    const std::size_t n = pipe ? std::fread(buffer, 1, 32, pipe) : 0;
    if (pipe)
        ::pclose(pipe);
    return std::string(buffer, n);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp";
    std::uint64_t size_mib = 2048;
    int runs = 5;
    // Options come in pairs: an unknown flag is skipped along with its value, and a last flag
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--dir")
            dir = argv[i + 1];
        else if (flag == "--size-mib")
            size_mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (flag == "--runs")
            runs = std::atoi(argv[i + 1]);
    }
    auto root = canonical_root(dir);
    if (!root) {
        fmt::print(stderr, "{}\n", app_error_message(root.error()));
        return 1;
    }
    // The process id keeps two benchmarks running at once in one directory from sharing a file.
    const std::string name = fmt::format("larkfetch-md5-bench-{}.bin", ::getpid());
    const std::string path = *root + "/" + name;
    {
        // The enclosing block closes the stream, which flushes it, before the first hash reads the
        // file.
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (std::uint64_t m = 0; m < size_mib; ++m) {
            block[m % block.size()] ^= 0x5A;  // no two MiB alike
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // The pool is created once, outside the timed loop, so starting its thread is not part of a
    // measurement.
    asio::thread_pool pool(1);
    // Warm-up: brings the file into the page cache and checks that both agree.
    const std::string ours = hash_with_program(*root, name, pool);
    const std::string theirs = hash_with_md5sum(path);
    if (ours != theirs) {
        fmt::print(stderr, "digests differ: {} vs {}\n", ours, theirs);
        std::remove(path.c_str());
        return 1;
    }

    std::vector<double> program, md5sum;
    // Taking turns spreads a slow change in machine load over both sides instead of charging it to
    // one.
    for (int r = 0; r < runs; ++r) {
        auto start = Clock::now();
        (void)hash_with_program(*root, name, pool);
        program.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        start = Clock::now();
        (void)hash_with_md5sum(path);
        md5sum.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::remove(path.c_str());
    pool.join();

    const double mib = static_cast<double>(size_mib);
    const Stats p = stats_of(program), m = stats_of(md5sum);
    fmt::print("file: {} MiB, page-cached, {} runs each, alternating\n", size_mib, runs);
    fmt::print("hash_file_md5: median {:.3f} s ({:.0f} MiB/s), min {:.3f} s, max {:.3f} s\n",
               p.median, mib / p.median, p.min, p.max);
    fmt::print("md5sum:        median {:.3f} s ({:.0f} MiB/s), min {:.3f} s, max {:.3f} s\n",
               m.median, mib / m.median, m.min, m.max);
    // Above 1 means hash_file_md5 was slower than md5sum: 2.2 s against 2.0 s prints 1.100.
    fmt::print("ratio (hash_file_md5 / md5sum, medians): {:.3f}\n", p.median / m.median);
    return 0;
}
