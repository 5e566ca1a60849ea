#pragma once
// The command line: its definition, help and version texts, and parsing into a Cli record.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "utils/byte_rate.hpp"

namespace larkfetch {

struct Cli {
    std::string url;
    bool list = false;
    bool check = false;
    std::optional<std::string> cookies;
    std::optional<std::string> output_dir;  // raw platform path bytes, never empty when present
    std::vector<std::string> filters;
    std::optional<ByteRate> limit_rate;
    bool verbose = false;
};

// What parsing ends with when it does not produce a Cli: help or version on standard output
// (exit 0), or a usage error on standard error (exit 2).
struct CliExit {
    enum class Stream { Stdout, Stderr };
    Stream stream;
    std::string text;  // complete, with its final line feed
    int code;
};

// Whether help and usage texts are coloured; the parser decides this per stream.
struct CliColours {
    bool stdout_colour = false;
    bool stderr_colour = false;
};

// What parsing the command line ends with: the Cli to run with, or an exit.
using CliOutcome = std::variant<Cli, CliExit>;

// Pure parsing of the arguments after the program path. `program` names the program in usage
// lines.
CliOutcome parse_cli_args(const std::vector<std::string>& args, const std::string& program,
                          CliColours colours);

// The help text (identical for -h and --help).
std::string cli_help_text(const std::string& program, bool colour);

// Parses the process arguments; argv[0] (its file name) names the program in usage lines.
// Help and error texts are coloured where standard output or standard error takes colour.
// Prints nothing and never ends the process: the caller prints an exit with print_cli_exit
// and ends with its code.
CliOutcome parse_cli(int argc, const char* const* argv);

// Writes the exit's text to its stream and returns the exit code to end the process with.
int print_cli_exit(const CliExit& exit);

}  // namespace larkfetch
