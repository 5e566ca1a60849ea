#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <variant>

#include <fmt/format.h>

#include "app/entry.hpp"
#include "app/run.hpp"
#include "cli.hpp"
#include "platform/env.hpp"
#include "platform/standard_fds.hpp"
#include "runtime/runtime.hpp"

namespace {

// Invariant violations end the process with 101 and a report, never with a core-dump status.
[[noreturn]] void fatal_internal_error() {
    std::string what = "unknown error";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            what = ex.what();
        } catch (...) {
        }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "larkfetch: internal error: %s\n", what.c_str());
    std::_Exit(101);
}

}  // namespace

int main(int argc, char** argv) {
    if (!larkfetch::open_closed_standard_descriptors()) {
        std::fprintf(stderr, "larkfetch: cannot open /dev/null for a closed standard stream\n");
        return 101;
    }
    // A closed output pipe must end that output quietly, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(fatal_internal_error);

    auto setting = larkfetch::worker_setting(larkfetch::process_env(larkfetch::kWorkerThreadsVar));
    if (!setting) {
        std::fprintf(stderr, "%s\n", larkfetch::runtime_build_failure(setting.error()).c_str());
        return 101;
    }
    // Help, version and usage errors end the process here, before the run starts; only the
    // worker-count setting is judged before them. They need none of the runtime's threads, so
    // a process that may create no thread at all still answers them.
    auto parsed = larkfetch::parse_cli(argc, argv);
    if (auto* exit = std::get_if<larkfetch::CliExit>(&parsed)) {
        const int code = larkfetch::print_cli_exit(*exit);
        std::fflush(stdout);
        return code;
    }
    const auto& cli = std::get<larkfetch::Cli>(parsed);
    const std::size_t workers = larkfetch::worker_count(*setting, larkfetch::processor_count(),
                                                        larkfetch::workers_to_keep_busy(cli));
    auto runtime = larkfetch::Runtime::start(workers);
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().c_str());
        return 101;
    }
    const int code =
        larkfetch::run_async_main(**runtime, std::get<larkfetch::Cli>(std::move(parsed)));
    (*runtime)->shutdown();
    std::fflush(stdout);
    return code;
}
