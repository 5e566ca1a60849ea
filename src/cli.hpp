#pragma once
// The command line: its definition, help and version texts, and parsing into a Cli record.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace larkfetch {

struct Cli {
    std::string url;
    bool list = false;
    bool check = false;
    std::optional<std::string> cookies;
    std::optional<std::string> output_dir;  // raw platform path bytes, never empty when present
    std::vector<std::string> filters;
    std::optional<std::uint64_t> limit_rate;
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

// Pure parsing of the arguments after the program path. `program` names the program in usage
// lines.
std::variant<Cli, CliExit> parse_cli_args(const std::vector<std::string>& args,
                                          const std::string& program, CliColours colours);

// The help text (identical for -h and --help).
std::string cli_help_text(const std::string& program, bool colour);

// Parses the process arguments. Help, version and usage errors come back as a CliExit for the
// caller to print; nothing here ends the process.
std::variant<Cli, CliExit> parse_cli();

// Called once by main so that parse_cli can read the process arguments.
void set_process_args(int argc, char** argv);

}  // namespace larkfetch
