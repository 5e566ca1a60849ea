// The command line. Input: the arguments, separated by NUL bytes. Parsing ends with a Cli or
// with help, version (exit 0, standard output) or a usage error (exit 2, standard error), and
// every text it prints is complete with its final line feed.

#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace larkfetch;
    std::string_view text = fuzz::as_text(data, size);
    std::vector<std::string> args;
    while (!text.empty() && args.size() < 64) {
        const auto end = text.find('\0');
        args.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    for (const bool colour : {false, true}) {
        const auto outcome = parse_cli_args(args, "larkfetch", CliColours{colour, colour});
        if (const auto* exit = std::get_if<CliExit>(&outcome)) {
            fuzz::check((exit->code == 0 && exit->stream == CliExit::Stream::Stdout) ||
                            (exit->code == 2 && exit->stream == CliExit::Stream::Stderr),
                        "help and version exit 0 on stdout, usage errors 2 on stderr", exit->text);
            fuzz::check(exit->text.ends_with('\n'), "an exit text ends with a line feed",
                        exit->text);
            continue;
        }
        const Cli& cli = std::get<Cli>(outcome);
        fuzz::check(!cli.output_dir || !cli.output_dir->empty(),
                    "an output directory is never empty");
        fuzz::check(!cli.limit_rate || cli.limit_rate->bytes_per_second() >= 1,
                    "a rate limit is at least 1 byte/s");
    }
    return 0;
}
