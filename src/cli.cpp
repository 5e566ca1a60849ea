/*
 * Turns command-line arguments into a Cli record, or into the finished text and exit code the
 * program should end with. The kOptions table feeds the help text, the lookup of names and the
 * error messages. parse_cli hands the stored process arguments and the colour choice to
 * parse_cli_args, which walks them left to right and stops at the first help, version or error it
 * meets. The URL is checked after that walk, so asking for help needs no URL. set_process_args has
 * to run before parse_cli, which otherwise sees no arguments.
 */
#include "cli.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "rate_limit.hpp"
#include "term/caps.hpp"
#include "utils/config.hpp"
#include "utils/unicode.hpp"

namespace larkfetch {

namespace {

// Own copies of the process arguments, program path first; empty until set_process_args runs.
std::vector<std::string> g_args;

// The values index the `seen` array in parse_cli_args, so a ninth one needs that array enlarged.
// Url has no kOptions row because it is given by position.
enum class ArgId { Url, List, Check, Cookies, OutputDir, Filters, LimitRate, Verbose };

// The texts are views, so a row must refer to storage that outlives the table, as string literals
// do. value_name also steers parsing: empty makes the option a flag that refuses a value, anything
// else makes a value compulsory.
struct OptionDef {
    ArgId id;
    char short_name;  // 0 when the option has none
    std::string_view long_name;
    std::string_view value_name;  // empty for flags
    std::string_view help;
};

// The help lists the options in this order.
constexpr OptionDef kOptions[] = {
    {ArgId::List, 'l', "list", "", "List files parsed from archive metadata XML and exit"},
    {ArgId::Check, 0, "check", "",
     "Verify local files against archive metadata without downloading or modifying files"},
    {ArgId::Cookies, 'b', "cookies", "COOKIES",
     "Cookie header or Netscape cookies.txt file for authenticated downloads"},
    {ArgId::OutputDir, 'o', "output-dir", "DIR",
     "Directory to save downloaded files (defaults to current working directory)"},
    {ArgId::Filters, 'f', "filter", "GLOB",
     "Filter files by glob pattern (repeatable; prefix with '!' to exclude)"},
    {ArgId::LimitRate, 0, "limit-rate", "RATE",
     "Limit download bandwidth (e.g. 500K, 2M, 1G, or raw bytes/sec; 1024-byte units)"},
    {ArgId::Verbose, 'v', "verbose", "",
     "Emit structured diagnostic logs to stderr while keeping progress output on stdout"},
};

constexpr std::string_view kAbout =
    "A command-line tool for downloading files from the Internet Archive";

std::string url_help() {
    return fmt::format(
        "{} item details URL (/details/<item>) or direct file URL (/download/<item>/<path>)",
        kServiceHostDisplay);
}

std::string examples_block() {
    const std::string details = fmt::format("https://{}/details/deftributetozzap64", kServiceHost);
    const std::string download =
        fmt::format("https://{}/download/deftributetozzap64/deftributetozzap64.pdf", kServiceHost);
    // Rows point at the two strings above, which must therefore outlive the loop below.
    const std::pair<std::string_view, const std::string*> lines[] = {
        {"larkfetch ", &details},
        {"larkfetch ", &download},
        {"larkfetch -o ./downloads ", &details},
        {"larkfetch --output-dir /tmp/zzap64 ", &details},
        {"larkfetch --list ", &details},
        {"larkfetch --list ", &download},
        {"larkfetch --check ", &details},
        {"larkfetch --check -o ./downloads ", &details},
        {"larkfetch -f '*.pdf' ", &details},
        {"larkfetch -f '!*.torrent' ", &details},
        {"larkfetch -b cookies.txt ", &details},
        {"larkfetch --limit-rate 500K ", &details},
        {"larkfetch -v ", &details},
    };
    std::string out = "Examples:";
    for (const auto& [before, address] : lines)
        out += fmt::format("\n  {}{}", before, *address);
    // Lands on the last row only, so the `-v` example has to stay last: it shows the stderr log
    // being redirected to a file.
    out += " 2> larkfetch.log";
    return out;
}

// Help styles, in basic ANSI colours, used only where the stream takes colour.
struct Styles {
    bool on;
    // Ends with a full reset, so wrapped pieces must not be nested: the inner reset would also end
    // the outer style. With colour off the text comes back unchanged, which lets callers build
    // both forms with the same code.
    std::string wrap(std::string_view text, std::string_view sgr) const {
        if (!on)
            return std::string(text);
        return fmt::format("\x1b[{}m{}\x1b[0m", sgr, text);
    }
    std::string header(std::string_view t) const { return wrap(t, "1;33"); }
    std::string usage(std::string_view t) const { return wrap(t, "1;33"); }
    std::string literal(std::string_view t) const { return wrap(t, "1"); }
    std::string placeholder(std::string_view t) const { return wrap(t, "36"); }
    std::string error(std::string_view t) const { return wrap(t, "1;31"); }
    std::string invalid(std::string_view t) const { return wrap(t, "1;31"); }
    std::string valid(std::string_view t) const { return wrap(t, "1;32"); }
};

std::string usage_line(const std::string& program, const Styles& s) {
    return fmt::format("{} {} {} {}", s.usage("Usage:"), s.literal(program),
                       s.placeholder("[OPTIONS]"), s.placeholder("<URL>"));
}

// The unstyled form, such as "-o, --output-dir <DIR>" or "--check"; the help measures its columns
// by it.
std::string option_display(const OptionDef& o) {
    std::string out = o.short_name ? fmt::format("-{}, --{}", o.short_name, o.long_name)
                                   : fmt::format("--{}", o.long_name);
    if (!o.value_name.empty())
        out += fmt::format(" <{}>", o.value_name);
    return out;
}

// The option as usage errors name it: "--limit-rate <RATE>", "--verbose".
std::string option_error_name(const OptionDef& o) {
    std::string out = fmt::format("--{}", o.long_name);
    if (!o.value_name.empty())
        out += fmt::format(" <{}>", o.value_name);
    return out;
}

// The message goes in as it is, so callers quote and style its parts first. `colour` must be the
// choice made for stderr, where the text goes.
CliExit usage_error(const std::string& message, const std::string& program, bool colour,
                    bool with_usage = true) {
    Styles s{colour};
    std::string text = fmt::format("{} {}\n", s.error("error:"), message);
    if (with_usage)
        text += fmt::format("\n{}\n", usage_line(program, s));
    text += fmt::format("\nFor more information, try '{}'.\n", s.literal("--help"));
    return {CliExit::Stream::Stderr, std::move(text), 2};
}

// Compares whole names in exact letter case, so an abbreviation such as "--verb" is unknown.
const OptionDef* find_long(std::string_view name) {
    for (const auto& o : kOptions)
        if (o.long_name == name)
            return &o;
    return nullptr;
}

// Null means an unknown letter. `h` and `V` have no row in the table, so the cluster loop must
// deal with them before it asks here.
const OptionDef* find_short(char c) {
    for (const auto& o : kOptions)
        if (o.short_name == c)
            return &o;
    return nullptr;
}

// Help and usage texts take colour by the same rule as every other output of the program.
bool stream_takes_colour(int fd) {
    // Being a terminal does not settle it alone: that answer goes into detect_capabilities, whose
    // colour level decides.
    return detect_capabilities(isatty(fd) == 1).colour_level != kNoColour;
}

}  // namespace

// Collects the rows first and pads them afterwards, because the common width is known only once
// all rows exist.
std::string cli_help_text(const std::string& program, bool colour) {
    Styles s{colour};
    std::string out = fmt::format("{}\n\n{}\n\n", kAbout, usage_line(program, s));
    out +=
        fmt::format("{}\n  {}  {}\n\n", s.header("Arguments:"), s.placeholder("<URL>"), url_help());
    out += s.header("Options:") + "\n";

    // `plain` is there for measuring: the escape sequences in `styled` take no room on the screen,
    // so its size would throw the columns off.
    struct Row {
        std::string plain, styled;
        std::string_view help;
    };
    std::vector<Row> rows;
    for (const auto& o : kOptions) {
        // Four blanks stand where "-x, " would be, so long names line up. `plain` gets the same
        // blanks below to keep both forms equally wide.
        std::string styled =
            o.short_name ? fmt::format("{}, {}", s.literal(fmt::format("-{}", o.short_name)),
                                       s.literal(fmt::format("--{}", o.long_name)))
                         : "    " + s.literal(fmt::format("--{}", o.long_name));
        if (!o.value_name.empty())
            styled += " " + s.placeholder(fmt::format("<{}>", o.value_name));
        std::string plain = option_display(o);
        if (!o.short_name)
            plain = "    " + plain;
        rows.push_back({plain, styled, o.help});
    }
    rows.push_back(
        {"-h, --help", fmt::format("{}, {}", s.literal("-h"), s.literal("--help")), "Print help"});
    rows.push_back({"-V, --version", fmt::format("{}, {}", s.literal("-V"), s.literal("--version")),
                    "Print version"});
    // The widest row sets the column: "-b, --cookies <COOKIES>" has 23 characters, so "-l, --list"
    // with 10 gets 13 blanks, then the two that separate the help text. Sizes count bytes, which
    // match columns while the table stays ASCII.
    std::size_t width = 0;
    for (const auto& r : rows)
        width = std::max(width, r.plain.size());
    for (const auto& r : rows)
        out +=
            fmt::format("  {}{}  {}\n", r.styled, std::string(width - r.plain.size(), ' '), r.help);
    out += "\n" + examples_block() + "\n";
    return out;
}

// Argument order decides the outcome: `--help --bogus` prints the help, `--bogus --help` reports
// the unknown option. Options may stand before or after the URL, because positionals are only
// collected in the loop and counted after it.
std::variant<Cli, CliExit> parse_cli_args(const std::vector<std::string>& args,
                                          const std::string& program, CliColours colours) {
    Cli cli;
    bool seen[8] = {};
    std::vector<std::string> positionals;
    const bool ec = colours.stderr_colour;
    Styles es{ec};

    // Leaves the argument out of the message, since its bytes do not form valid text.
    auto invalid_utf8 = [&]() {
        return usage_error("invalid UTF-8 was detected in one or more arguments", program, ec);
    };
    auto quoted = [&](std::string_view t) { return fmt::format("'{}'", es.invalid(t)); };

    auto missing_value = [&](const OptionDef& o) {
        return usage_error(fmt::format("a value is required for {} but none was supplied",
                                       quoted(option_error_name(o))),
                           program, ec);
    };

    // Applies one option occurrence; returns an exit when the occurrence is refused.
    auto apply = [&](const OptionDef& o,
                     const std::optional<std::string>& value) -> std::optional<CliExit> {
        const auto idx = static_cast<std::size_t>(o.id);
        // Only the filter may repeat, each use adding a pattern. A second use of another option is
        // an error, not an override: `--limit-rate 1M --limit-rate 2M` is refused.
        if (o.id != ArgId::Filters && seen[idx])
            return usage_error(fmt::format("the argument {} cannot be used multiple times",
                                           quoted(option_error_name(o))),
                               program, ec);
        seen[idx] = true;
        // The conflict is tested from both sides, as whichever option comes second has to notice
        // it; the message names that one first.
        if (o.id == ArgId::Check && seen[static_cast<std::size_t>(ArgId::List)])
            return usage_error(fmt::format("the argument {} cannot be used with {}",
                                           quoted("--check"), quoted("--list")),
                               program, ec);
        if (o.id == ArgId::List && seen[static_cast<std::size_t>(ArgId::Check)])
            return usage_error(fmt::format("the argument {} cannot be used with {}",
                                           quoted("--list"), quoted("--check")),
                               program, ec);
        switch (o.id) {
            case ArgId::List:
                cli.list = true;
                break;
            case ArgId::Check:
                cli.check = true;
                break;
            case ArgId::Verbose:
                cli.verbose = true;
                break;
            case ArgId::Cookies:
                // `value` is dereferenced untested in these cases: both parsing branches fill it
                // before calling apply when the option has a value_name.
                if (!is_valid_utf8(*value))
                    return invalid_utf8();
                cli.cookies = *value;
                break;
            case ArgId::OutputDir:
                // `--output-dir=` gets the same error as a missing value, which keeps output_dir
                // from ever being empty. There is no UTF-8 test here because a path may hold other
                // bytes.
                if (value->empty())
                    return missing_value(o);
                cli.output_dir = *value;
                break;
            case ArgId::Filters:
                if (!is_valid_utf8(*value))
                    return invalid_utf8();
                cli.filters.push_back(*value);
                break;
            case ArgId::LimitRate: {
                if (!is_valid_utf8(*value))
                    return invalid_utf8();
                auto rate = parse_limit_rate(*value);
                if (!rate)
                    return usage_error(
                        fmt::format("invalid value {} for {}: {}", quoted(*value),
                                    quoted(option_error_name(o)), app_error_message(rate.error())),
                        program, ec);
                cli.limit_rate = *rate;
                break;
            }
            // No kOptions row carries Url; the case keeps the switch complete over the enum.
            case ArgId::Url:
                break;
        }
        return std::nullopt;
    };

    auto flag_with_value = [&](const OptionDef& o, std::string_view value) {
        return usage_error(fmt::format("unexpected value {} for {} found; no more were expected",
                                       quoted(value), quoted(option_error_name(o))),
                           program, ec);
    };
    auto help_exit = [&] {
        return CliExit{CliExit::Stream::Stdout, cli_help_text(program, colours.stdout_colour), 0};
    };
    auto version_exit = [] {
        return CliExit{CliExit::Stream::Stdout, fmt::format("{} {}\n", kProgramName, kVersion), 0};
    };
    // A following argument is taken as the option's value unless it looks like an option.
    auto looks_like_option = [](const std::string& a) { return a.size() > 1 && a[0] == '-'; };

    bool only_positionals = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty string and a lone "-" count as positionals. After "--" everything does, which
        // lets a positional begin with a dash.
        if (only_positionals || arg.size() < 2 || arg[0] != '-') {
            positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_positionals = true;
            continue;
        }
        if (arg[1] == '-') {
            const std::string body = arg.substr(2);
            const auto eq = body.find('=');
            // Without "=" `eq` is npos and the whole body is the name. Only the first "=" splits,
            // so "--cookies=a=b" keeps "a=b" as its value.
            const std::string name = body.substr(0, eq);
            // Tested on the name alone, so "--help=x" prints the help too.
            if (name == "help")
                return help_exit();
            if (name == "version")
                return version_exit();
            const OptionDef* o = find_long(name);
            if (!o) {
                if (!is_valid_utf8(arg))
                    return invalid_utf8();
                return usage_error(fmt::format("unexpected argument {} found", quoted(arg)),
                                   program, ec);
            }
            std::optional<std::string> value;
            if (eq != std::string::npos) {
                // "--name=" is an empty value, not a missing one.
                if (o->value_name.empty())
                    return flag_with_value(*o, body.substr(eq + 1));
                value = body.substr(eq + 1);
            } else if (!o->value_name.empty()) {
                // A value that begins with a dash has to be attached, as in "--filter=-draft*";
                // given apart it is taken for the next option and this one is reported as lacking
                // its value. A lone "-" is accepted.
                if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
                    return missing_value(*o);
                // Advancing `i` consumes the value; otherwise the loop would read it again as a
                // positional.
                value = args[++i];
            }
            if (auto exit = apply(*o, value))
                return *exit;
            continue;
        }
        // A cluster of short options: "-lv", "-ofoo", "-o=foo", "-o foo".
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char c = arg[k];
            if (c == 'h')
                return help_exit();
            if (c == 'V')
                return version_exit();
            const OptionDef* o = find_short(c);
            if (!o) {
                if (!is_valid_utf8(arg))
                    return invalid_utf8();
                // `at` ends up behind the character that starts at k, so a multi-byte letter is
                // named whole instead of being cut after its first byte.
                std::size_t at = k;
                decode_utf8(arg, at);
                return usage_error(fmt::format("unexpected argument {} found",
                                               quoted("-" + arg.substr(k, at - k))),
                                   program, ec);
            }
            if (o->value_name.empty()) {
                // "-v=1" is refused with "1" named as the unexpected value. Without this test "="
                // would be looked up as an option letter.
                if (k + 1 < arg.size() && arg[k + 1] == '=')
                    return flag_with_value(*o, std::string_view(arg).substr(k + 2));
                if (auto exit = apply(*o, std::nullopt))
                    return *exit;
                continue;
            }
            std::optional<std::string> value;
            // The rest of the cluster is the value: "-vofoo" sets verbose, then output_dir to
            // "foo". One "=" is dropped, so "-o=foo" means the same, while "-o==foo" gives "=foo".
            if (k + 1 < arg.size()) {
                std::string rest = arg.substr(k + 1);
                if (rest[0] == '=')
                    rest.erase(0, 1);
                value = std::move(rest);
            } else {
                if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
                    return missing_value(*o);
                value = args[++i];
            }
            if (auto exit = apply(*o, value))
                return *exit;
            // The value has used up the rest of this argument, so no letters are left to read.
            break;
        }
    }

    // Reached only when no help, version or option error ended the walk.
    if (positionals.empty()) {
        Styles s{ec};
        std::string text = fmt::format(
            "{} the following required arguments were not provided:\n  {}\n\n{}\n\n"
            "For more information, try '{}'.\n",
            s.error("error:"), s.valid("<URL>"), usage_line(program, s), s.literal("--help"));
        return CliExit{CliExit::Stream::Stderr, std::move(text), 2};
    }
    // Names the second positional, since the first would have been the URL.
    if (positionals.size() > 1) {
        if (!is_valid_utf8(positionals[1]))
            return invalid_utf8();
        return usage_error(fmt::format("unexpected argument {} found", quoted(positionals[1])),
                           program, ec);
    }
    if (!is_valid_utf8(positionals[0]))
        return invalid_utf8();
    cli.url = positionals[0];
    return cli;
}

// An argc of 0 leaves g_args empty, a case parse_cli allows for.
void set_process_args(int argc, char** argv) {
    g_args.assign(argv, argv + argc);
}

std::variant<Cli, CliExit> parse_cli() {
    std::string program(kProgramName);
    std::vector<std::string> rest;
    if (!g_args.empty()) {
        const std::string& first = g_args.front();
        const auto slash = first.find_last_of('/');
        // "/usr/bin/larkfetch" becomes "larkfetch"; a path ending in "/" leaves nothing, so the
        // built-in name steps in.
        program = slash == std::string::npos ? first : first.substr(slash + 1);
        if (program.empty())
            program = std::string(kProgramName);
        rest.assign(g_args.begin() + 1, g_args.end());
    }
    // The streams are judged apart: with stdout sent to a file and stderr on a terminal, help can
    // be plain while errors are coloured.
    return parse_cli_args(rest, program, {stream_takes_colour(1), stream_takes_colour(2)});
}

}  // namespace larkfetch
