// Generates a real-shaped _files.xml of many records and times how long the parser (and a
// filter over its result) takes. Not part of the test run.
//
//   metadata_parse_bench [--records N] [--rounds R] [--write PATH]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "archive_metadata.hpp"
#include "selection/filter.hpp"

namespace {

using namespace larkfetch;

// One original and its derivatives per group, in nested folders, with the names real items
// carry: spaces, brackets, "%", "&" and non-ASCII characters.
std::string generate(std::size_t records) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
    // Reserves about 260 bytes per record up front, to spare repeated regrowth of a large string.
    doc.reserve(records * 260);
    // This record counts as number 0 and the loop starts at 1, so N records come out for any N
    // from 1 up.
    doc +=
        "  <file name=\"bench_files.xml\" source=\"original\">\n"
        "    <format>Metadata</format>\n"
        "    <md5>8f14e45fceea167a5a36dedd4bea2543</md5>\n"
        "    <summation>md5</summation>\n  </file>\n";
    for (std::size_t i = 1; i < records; ++i) {
        // Records 1, 4, 7 and so on are originals, and the two after each are its derivatives.
        const bool original = i % 3 == 1;
        // i / 1000 picks the folder, so "disc 1" holds records 1000 to 1999. The ampersand is
        // written escaped to keep the XML well formed. The hash fields are products of i,
        // zero-padded to the 32 and 40 digits of real MD5 and SHA-1 values; unsigned overflow in
        // them just wraps.
        doc += fmt::format(
            "  <file name=\"disc {}/track [{:05}] caf\xC3\xA9 100% &amp;.{}\" source=\"{}\">\n"
            "    <mtime>{}</mtime>\n"
            "    <size>{}</size>\n"
            "    <md5>{:032x}</md5>\n"
            "    <sha1>{:040x}</sha1>\n"
            "    <format>{}</format>\n"
            "  </file>\n",
            i / 1000, i, original ? "flac" : "mp3", original ? "original" : "derivative",
            1325376000 + i, 1000 + i * 7919, i * 2654435761u, i * 11400714819323198485u,
            original ? "Flac" : "VBR MP3");
    }
    doc += "</files>\n";
    return doc;
}

// Counts processor time of the whole process, so time spent waiting is left out.
double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// A high-water mark, in KiB on Linux: it never falls when memory is freed.
long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t records = 100000;
    int rounds = 5;
    std::string write_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--records")
            records = std::strtoull(argv[i + 1], nullptr, 10);
        else if (arg == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (arg == "--write")
            write_path = argv[i + 1];
    }
    const std::string doc = generate(records);
    if (!write_path.empty())
        std::ofstream(write_path, std::ios::binary) << doc;
    // Taken once the document exists but before any parsing, as the baseline for the peak printed
    // at the end.
    const long rss_before = max_rss_kib();
    fmt::print("document: {} records, {:.1f} MB\n", records, doc.size() / 1e6);

    // Built once before the rounds, so its cost is in neither timing.
    auto filter = build_file_filter({"*.flac", "!disc 1/**"});
    for (int r = 0; r < rounds; ++r) {
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = cpu_seconds();
        auto files = parse_files_xml(doc);
        const double cpu1 = cpu_seconds();
        if (!files) {
            fmt::print("parse failed: {}\n", app_error_message(files.error()).substr(0, 200));
            return 1;
        }
        // Read before the list is moved into the filter on the next line; that move is also why
        // each round parses afresh.
        const std::size_t parsed = files->size();
        auto kept = apply_file_filter(*filter, std::move(*files));
        const double cpu2 = cpu_seconds();
        const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0);
        fmt::print(
            "round {}: parse {:.3f} s CPU ({} records), filter {:.3f} s CPU ({} kept), "
            "{:.3f} s wall\n",
            r + 1, cpu1 - cpu0, parsed, cpu2 - cpu1, kept ? kept->size() : 0, wall.count());
    }
    fmt::print("peak RSS: {} KiB (document alone: {} KiB)\n", max_rss_kib(), rss_before);
    return 0;
}
