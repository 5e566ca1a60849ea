/*
 * Turns the argument list into either a filled Cli or a CliExit, which holds the text, stream and
 * exit code for help, version or a usage error. One option table drives both the parser and the
 * help text, so the two agree on names and on which options take a value. The parser walks the
 * arguments once, storing options as they come and setting positionals aside, and judges the
 * positionals only after the last argument. Parsing prints nothing and ends nothing: a separate
 * function writes a CliExit and returns its code.
 */
#include "cli.hpp"

#include <unistd.h>

#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "platform/output.hpp"
#include "rate_limit.hpp"
#include "term/caps.hpp"
#include "utils/config.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

// The numeric value of an id indexes the parser's `seen_` array, which has one slot per
// enumerator, so a new id needs a larger array as well. `Url` has no row in the option table
// because the URL is a positional.
enum class ArgId { Url, List, Check, Cookies, OutputDir, Filters, LimitRate, Verbose };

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
    // Lands on the last row only, so the `-v` example has to stay at the end of the list: it is
    // the one that writes logs to stderr.
    out += " 2> larkfetch.log";
    return out;
}

// Help styles, in basic ANSI colours, used only where the stream takes colour.
struct Styles {
    bool on;
    // Each styled piece ends in a full reset, so wrapped texts must not be nested: the inner reset
    // would also end the outer style. With colour off the text comes back unchanged, and callers
    // need no branch of their own.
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

// Builds the common shape of a usage error: the message, the usage line, a pointer to `--help`,
// and exit code 2. `message` may already hold styled parts, so it is inserted as it is.
CliExit usage_error(const std::string& message, const std::string& program, bool colour,
                    bool with_usage = true) {
    Styles s{colour};
    std::string text = fmt::format("{} {}\n", s.error("error:"), message);
    if (with_usage)
        text += fmt::format("\n{}\n", usage_line(program, s));
    text += fmt::format("\nFor more information, try '{}'.\n", s.literal("--help"));
    return {CliExit::Stream::Stderr, std::move(text), 2};
}

// Matches whole names only; an abbreviation such as `--out` finds nothing. Help and version are
// not in the table, so the caller has to test for them first.
const OptionDef* find_long(std::string_view name) {
    for (const auto& o : kOptions)
        if (o.long_name == name)
            return &o;
    return nullptr;
}

const OptionDef* find_short(char c) {
    for (const auto& o : kOptions)
        if (o.short_name == c)
            return &o;
    return nullptr;
}

// Help and usage texts take colour by the same rule as every other output of the program.
CliColours process_colours() {
    return {stdout_capabilities().colour_level != ColourLevel::None,
            stderr_capabilities().colour_level != ColourLevel::None};
}

}  // namespace

std::string cli_help_text(const std::string& program, bool colour) {
    Styles s{colour};
    std::string out = fmt::format("{}\n\n{}\n\n", kAbout, usage_line(program, s));
    out +=
        fmt::format("{}\n  {}  {}\n\n", s.header("Arguments:"), s.placeholder("<URL>"), url_help());
    out += s.header("Options:") + "\n";

    // Padding is measured on `plain` while `styled` is printed, because the escape sequences in
    // `styled` add bytes that take no room on the screen.
    struct Row {
        std::string plain, styled;
        std::string_view help;
    };
    std::vector<Row> rows;
    for (const auto& o : kOptions) {
        std::string styled =
            o.short_name ? fmt::format("{}, {}", s.literal(fmt::format("-{}", o.short_name)),
                                       s.literal(fmt::format("--{}", o.long_name)))
                         : "    " + s.literal(fmt::format("--{}", o.long_name));
        if (!o.value_name.empty())
            styled += " " + s.placeholder(fmt::format("<{}>", o.value_name));
        std::string plain = option_display(o);
        // Four spaces stand in for the missing short form, so that the long names line up.
        // `styled` gets the same indent above, or the padding would be wrong.
        if (!o.short_name)
            plain = "    " + plain;
        rows.push_back({plain, styled, o.help});
    }
    rows.push_back(
        {"-h, --help", fmt::format("{}, {}", s.literal("-h"), s.literal("--help")), "Print help"});
    rows.push_back({"-V, --version", fmt::format("{}, {}", s.literal("-V"), s.literal("--version")),
                    "Print version"});
    // With the present table the widest rows are those of `--cookies <COOKIES>` and `--limit-rate
    // <RATE>`, 23 characters each, so `-l, --list` with its 10 gets 13 spaces before the two-space
    // gap.
    std::size_t width = 0;
    for (const auto& r : rows)
        width = std::max(width, r.plain.size());
    for (const auto& r : rows)
        out +=
            fmt::format("  {}{}  {}\n", r.styled, std::string(width - r.plain.size(), ' '), r.help);
    out += "\n" + examples_block() + "\n";
    return out;
}

namespace {

// One pass over the arguments. Each occurrence is applied as it is read, so the first refused
// argument decides the error, and help or version ends the pass wherever it stands.
class CliParser {
  public:
    // Keeps references to `args` and `program`, so both must outlive the parser.
    CliParser(const std::vector<std::string>& args, const std::string& program, CliColours colours)
        : args_(args), program_(program), colours_(colours), es_{colours.stderr_colour} {}

    // `take_argument` may advance `i` past a value it consumed; the loop's own increment then
    // steps to the next unread argument. For `-o dir url`, `i` goes from 0 to 1 inside the call,
    // then to 2. Positional mistakes surface only in `finish`, so `a b --help` still prints the
    // help.
    CliOutcome parse() {
        for (std::size_t i = 0; i < args_.size(); ++i)
            if (auto exit = take_argument(i))
                return *exit;
        return finish();
    }

  private:
    // One argument (and the value it takes from the next one, if any); `i` moves past what it
    // used.
    std::optional<CliExit> take_argument(std::size_t& i) {
        const std::string& arg = args_[i];
        // A lone `-` and an empty string are too short to be options and count as positionals.
        // After `--` everything does, even `--list`.
        if (only_positionals_ || arg.size() < 2 || arg[0] != '-') {
            positionals_.push_back(arg);
            return std::nullopt;
        }
        if (arg == "--") {
            only_positionals_ = true;
            return std::nullopt;
        }
        return arg[1] == '-' ? long_option(i) : short_cluster(i);
    }

    // "--name", "--name=value" or "--name value".
    std::optional<CliExit> long_option(std::size_t& i) {
        const std::string& arg = args_[i];
        const std::string body = arg.substr(2);
        const auto eq = body.find('=');
        // Without an `=`, `eq` is npos and the whole body is the name. With several, the first one
        // splits: `--filter=a=b` gives the name `filter` and the value `a=b`.
        const std::string name = body.substr(0, eq);
        if (name == "help" || name == "version") {
            if (eq != std::string::npos)
                return flag_with_value("--" + name, body.substr(eq + 1));
            return name == "help" ? help_exit() : version_exit();
        }
        const OptionDef* o = find_long(name);
        if (!o) {
            if (!is_valid_utf8(arg))
                return invalid_utf8();
            return error(fmt::format("unexpected argument {} found", quoted(arg)));
        }
        std::optional<std::string> value;
        if (eq != std::string::npos) {
            // "--name=" is an empty value, not a missing one.
            if (o->value_name.empty())
                return flag_with_value(option_error_name(*o), body.substr(eq + 1));
            value = body.substr(eq + 1);
        } else if (!o->value_name.empty()) {
            if (!has_value_after(i))
                return missing_value(*o);
            value = args_[++i];
        }
        return apply(*o, value);
    }

    // A cluster of short options: "-lv", "-ofoo", "-o=foo", "-o foo".
    std::optional<CliExit> short_cluster(std::size_t& i) {
        const std::string& arg = args_[i];
        // Flags are applied one by one until a letter takes a value or ends the parse. `-lvofoo`
        // sets list, then verbose, then gives `foo` to `-o`; `-vh` ends in the help text.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const char c = arg[k];
            // An `=` right after a letter starts a value, so `-v=1` is refused for its value `1`
            // rather than read as an unknown option named `=`.
            const bool value_attached = k + 1 < arg.size() && arg[k + 1] == '=';
            if (c == 'h' || c == 'V') {
                if (value_attached)
                    return flag_with_value(c == 'h' ? "--help" : "--version",
                                           std::string_view(arg).substr(k + 2));
                return c == 'h' ? help_exit() : version_exit();
            }
            const OptionDef* o = find_short(c);
            if (!o)
                return unknown_short(arg, k);
            if (!o->value_name.empty())
                return short_with_value(*o, i, k);
            if (value_attached)
                return flag_with_value(option_error_name(*o), std::string_view(arg).substr(k + 2));
            if (auto exit = apply(*o, std::nullopt))
                return exit;
        }
        return std::nullopt;
    }

    // A short option that takes a value: the rest of the cluster (less a leading '='), or the
    // next argument when the option ends the cluster.
    std::optional<CliExit> short_with_value(const OptionDef& o, std::size_t& i, std::size_t k) {
        const std::string& arg = args_[i];
        std::string value;
        if (k + 1 < arg.size()) {
            value = arg.substr(k + 1);
            // Only one `=` is dropped: `-o=foo` and `-ofoo` both give `foo`, `-f==x` gives `=x`,
            // and `-f=` gives an empty value rather than taking the next argument.
            if (value[0] == '=')
                value.erase(0, 1);
        } else {
            if (!has_value_after(i))
                return missing_value(o);
            value = args_[++i];
        }
        return apply(o, value);
    }

    // A following argument is taken as the option's value unless it looks like an option.
    bool has_value_after(std::size_t i) const {
        if (i + 1 >= args_.size())
            return false;
        const std::string& next = args_[i + 1];
        // A lone `-` and an empty argument pass as values; `-5` and `--` do not. A value that
        // starts with a dash has to be attached, as in `--filter=-x*` or `-f-x*`.
        return !(next.size() > 1 && next[0] == '-');
    }

    // Applies one option occurrence; returns an exit when the occurrence is refused.
    std::optional<CliExit> apply(const OptionDef& o, const std::optional<std::string>& value) {
        // Refusal is checked before the value is looked at, so a repeated `--limit-rate` with a
        // bad rate is reported as a repetition.
        if (auto refused = refused_occurrence(o))
            return refused;
        seen_[static_cast<std::size_t>(o.id)] = true;
        return store(o, value);
    }

    // A second occurrence of an option that may appear once, or --list with --check.
    std::optional<CliExit> refused_occurrence(const OptionDef& o) const {
        if (o.id != ArgId::Filters && seen(o.id))
            return error(fmt::format("the argument {} cannot be used multiple times",
                                     quoted(option_error_name(o))));
        // Both orders are tested so that the message names the later option first: `--list
        // --check` complains about `--check`.
        if (o.id == ArgId::Check && seen(ArgId::List))
            return error(fmt::format("the argument {} cannot be used with {}", quoted("--check"),
                                     quoted("--list")));
        if (o.id == ArgId::List && seen(ArgId::Check))
            return error(fmt::format("the argument {} cannot be used with {}", quoted("--list"),
                                     quoted("--check")));
        return std::nullopt;
    }

    // Writes the occurrence into the Cli, once its value is checked.
    std::optional<CliExit> store(const OptionDef& o, const std::optional<std::string>& value) {
        // `value` is present for exactly the options whose table row has a value name. The callers
        // see to that, and the cases that dereference it rely on it.
        switch (o.id) {
            case ArgId::List:
                cli_.list = true;
                break;
            case ArgId::Check:
                cli_.check = true;
                break;
            case ArgId::Verbose:
                cli_.verbose = true;
                break;
            case ArgId::Cookies:
                if (!is_valid_utf8(*value))
                    return invalid_utf8();
                cli_.cookies = *value;
                break;
            case ArgId::OutputDir:
                // The directory is kept as raw path bytes, so it gets no UTF-8 check. An empty
                // one, from `-o ''` or `--output-dir=`, is reported as missing, which keeps the
                // rule that the field is never empty when set.
                if (value->empty())
                    return missing_value(o);
                cli_.output_dir = *value;
                break;
            case ArgId::Filters:
                if (!is_valid_utf8(*value))
                    return invalid_utf8();
                cli_.filters.push_back(*value);
                break;
            case ArgId::LimitRate:
                return store_limit_rate(o, *value);
            case ArgId::Url:
                break;
        }
        return std::nullopt;
    }

    // The UTF-8 check comes first because the error below quotes the value. For a refused rate
    // `limit_rate` stays unset, and the reason from `parse_limit_rate` goes into the message.
    std::optional<CliExit> store_limit_rate(const OptionDef& o, const std::string& value) {
        if (!is_valid_utf8(value))
            return invalid_utf8();
        auto rate = parse_limit_rate(value);
        if (!rate)
            return error(fmt::format("invalid value {} for {}: {}", quoted(value),
                                     quoted(option_error_name(o)),
                                     app_error_message(rate.error())));
        cli_.limit_rate = *rate;
        return std::nullopt;
    }

    // After the last argument: exactly one positional, the URL.
    CliOutcome finish() {
        if (positionals_.empty())
            return missing_url();
        // The second positional is named as the surplus one, since the first is taken for the URL.
        if (positionals_.size() > 1) {
            if (!is_valid_utf8(positionals_[1]))
                return invalid_utf8();
            return error(fmt::format("unexpected argument {} found", quoted(positionals_[1])));
        }
        if (!is_valid_utf8(positionals_[0]))
            return invalid_utf8();
        cli_.url = positionals_[0];
        return cli_;
    }

    // --- Exits -----------------------------------------------------------------------------

    CliExit error(const std::string& message) const {
        return usage_error(message, program_, colours_.stderr_colour);
    }
    CliExit invalid_utf8() const {
        return error("invalid UTF-8 was detected in one or more arguments");
    }
    std::string quoted(std::string_view t) const { return fmt::format("'{}'", es_.invalid(t)); }
    CliExit missing_value(const OptionDef& o) const {
        return error(fmt::format("a value is required for {} but none was supplied",
                                 quoted(option_error_name(o))));
    }
    // A flag never takes a value, not even the help and version flags: "--help=x" and "-V=3"
    // are refused like "--verbose=1".
    CliExit flag_with_value(std::string_view option, std::string_view value) const {
        return error(fmt::format("unexpected value {} for {} found; no more were expected",
                                 quoted(value), quoted(option)));
    }
    // An unknown short option, named by its whole character.
    CliExit unknown_short(const std::string& arg, std::size_t k) const {
        if (!is_valid_utf8(arg))
            return invalid_utf8();
        // `k` is at the start of a character, because the loop gets past a letter only when it is
        // a known one-byte option. A two-byte character is thus named whole, and whatever follows
        // is left out: `-xl` is reported as `-x`.
        const std::size_t length = utf8::decode(arg, k).length;
        return error(
            fmt::format("unexpected argument {} found", quoted("-" + arg.substr(k, length))));
    }
    CliExit missing_url() const {
        const Styles& s = es_;
        std::string text = fmt::format(
            "{} the following required arguments were not provided:\n  {}\n\n{}\n\n"
            "For more information, try '{}'.\n",
            s.error("error:"), s.valid("<URL>"), usage_line(program_, s), s.literal("--help"));
        return CliExit{CliExit::Stream::Stderr, std::move(text), 2};
    }
    CliExit help_exit() const {
        return CliExit{CliExit::Stream::Stdout, cli_help_text(program_, colours_.stdout_colour), 0};
    }
    static CliExit version_exit() {
        return CliExit{CliExit::Stream::Stdout, fmt::format("{} {}\n", kProgramName, kVersion), 0};
    }

    bool seen(ArgId id) const { return seen_[static_cast<std::size_t>(id)]; }

    const std::vector<std::string>& args_;
    const std::string& program_;
    CliColours colours_;
    Styles es_;  // styles of the error texts
    Cli cli_;
    bool seen_[8] = {};
    std::vector<std::string> positionals_;
    bool only_positionals_ = false;
};

}  // namespace

CliOutcome parse_cli_args(const std::vector<std::string>& args, const std::string& program,
                          CliColours colours) {
    // The parser lives only for this expression, so the references it keeps stay valid and no
    // state carries over to another parse.
    return CliParser(args, program, colours).parse();
}

CliOutcome parse_cli(int argc, const char* const* argv) {
    std::string program(kProgramName);
    std::vector<std::string> rest;
    // With `argc` 0 there is no program path to read; the built-in name is used, and the empty
    // list ends in the missing URL error.
    if (argc > 0) {
        const std::string_view first = argv[0];
        const auto slash = first.find_last_of('/');
        // `/usr/bin/larkfetch` gives `larkfetch`; a path that ends in a slash leaves nothing, and
        // then the built-in name stays.
        const std::string_view name =
            slash == std::string_view::npos ? first : first.substr(slash + 1);
        if (!name.empty())
            program = std::string(name);
        rest.assign(argv + 1, argv + argc);
    }
    return parse_cli_args(rest, program, process_colours());
}

// The lock of the chosen stream is held for the whole write, so that output made under the same
// mutex cannot land in the middle of the text. The exit code is returned, not acted on: leaving
// the process is up to the caller.
int print_cli_exit(const CliExit& exit) {
    const bool to_stdout = exit.stream == CliExit::Stream::Stdout;
    std::lock_guard lock(to_stdout ? stdout_mutex() : stderr_mutex());
    write_all(to_stdout ? STDOUT_FILENO : STDERR_FILENO, exit.text);
    return exit.code;
}

}  // namespace larkfetch
