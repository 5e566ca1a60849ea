/*
 * Pins how a command line becomes either a filled Cli or a CliExit with text, exit code and
 * stream. Tests mostly go through parse, which needs no process arguments, and take the expected
 * variant out of the result; parse_cli is called where argc and argv themselves matter. Good input
 * is checked field by field, bad input by its message, exit code 2 and stderr.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

// The arguments start after the program name, which is passed apart, so an empty list stands for a
// bare call.
CliOutcome parse(std::vector<std::string> args) {
    return parse_cli_args(args, "larkfetch", {});
}

const std::string kUrl = "https://archive.org/details/x";

TEST(CliTest, FillsEveryField) {
    // The filter option may be repeated, and its short and long forms mix: the patterns keep the
    // order in which they were given, and the second *.pdf is not dropped as a duplicate.
    auto r = parse({"-l", "-b", "k=v", "-o", "out", "-f", "*.pdf", "--filter", "!*.torrent", "-f",
                    "*.pdf", "--limit-rate", "500K", "-v", kUrl});
    ASSERT_TRUE(std::holds_alternative<Cli>(r));
    const Cli& c = std::get<Cli>(r);
    EXPECT_EQ(c.url, kUrl);
    EXPECT_TRUE(c.list);
    EXPECT_FALSE(c.check);
    EXPECT_EQ(c.cookies, "k=v");
    EXPECT_EQ(c.output_dir, "out");
    EXPECT_EQ(c.filters, (std::vector<std::string>{"*.pdf", "!*.torrent", "*.pdf"}));
    // K counts 1024 bytes, so 500K is 500 * 1024 = 512000.
    EXPECT_EQ(c.limit_rate, ByteRate{512000});
    EXPECT_TRUE(c.verbose);
}

TEST(CliTest, DefaultsAndAttachedValues) {
    // An option that was not given leaves its optional empty, which tells it apart from one given
    // with an empty text.
    auto d = std::get<Cli>(parse({kUrl}));
    EXPECT_FALSE(d.cookies.has_value());
    EXPECT_FALSE(d.output_dir.has_value());
    EXPECT_FALSE(d.limit_rate.has_value());
    EXPECT_TRUE(d.filters.empty());

    // Long names take a value after an equals sign, short ones directly or after an equals sign,
    // so -fa gives a and -f=b gives b, not =b. The cluster -lv sets two flags.
    auto e = std::get<Cli>(parse({"--cookies=", "--output-dir=o", "-fa", "-f=b", "-lv", kUrl}));
    EXPECT_EQ(e.cookies, "");  // an empty cookie text still counts as given
    EXPECT_EQ(e.output_dir, "o");
    EXPECT_EQ(e.filters, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(e.list && e.verbose);

    EXPECT_EQ(std::get<Cli>(parse({""})).url, "");  // judged later, by the run
    // After a bare -- the rest is positional, so -x is taken as the URL instead of an unknown
    // option.
    EXPECT_EQ(std::get<Cli>(parse({"--", "-x"})).url, "-x");
    EXPECT_EQ(std::get<Cli>(parse({"-o", "\xff", kUrl})).output_dir, "\xff");  // raw path bytes
}

TEST(CliTest, UsageErrorsGoToStderrWithExitTwo) {
    // -f takes one value, so in "-f a b URL" the b fills the URL slot and the real URL is the
    // surplus argument. A separate -1 after --limit-rate leaves the rate without a value, while
    // --limit-rate=-1 hands the text to the rate check, which refuses the sign. An empty output
    // directory is refused, unlike an empty cookie text.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "the following required arguments were not provided"},
        {{"--check", "--list", kUrl}, "cannot be used with"},
        {{"--list", "--check", kUrl}, "cannot be used with"},
        {{"-v", "-v", kUrl}, "cannot be used multiple times"},
        {{"-l", "--list", kUrl}, "cannot be used multiple times"},
        {{"-o", "a", "-o", "b", kUrl}, "cannot be used multiple times"},
        {{"-b", "a", "--cookies=b", kUrl}, "cannot be used multiple times"},
        {{"--limit-rate", "1K", "--limit-rate", "2K", kUrl}, "cannot be used multiple times"},
        {{"-o", "", kUrl}, "a value is required for '--output-dir <DIR>'"},
        {{"--output-dir=", kUrl}, "a value is required for '--output-dir <DIR>'"},
        {{"-o"}, "a value is required"},
        {{kUrl, "-b"}, "a value is required"},
        {{"--limit-rate", "-1", kUrl}, "a value is required"},
        {{"-f", "a", "b", kUrl}, "unexpected argument 'https://archive.org/details/x'"},
        {{kUrl, "second"}, "unexpected argument 'second'"},
        {{"--nope", kUrl}, "unexpected argument '--nope'"},
        {{"-x", kUrl}, "unexpected argument '-x'"},
        {{"\xff"}, "invalid UTF-8"},
        {{"-b", "\xff", kUrl}, "invalid UTF-8"},
        {{"-f", "\xfe", kUrl}, "invalid UTF-8"},
        {{"--limit-rate", "\xff", kUrl}, "invalid UTF-8"},
        {{"--limit-rate", "0", kUrl}, "Invalid rate limit '0': rate must be greater than zero"},
        {{"--limit-rate=", kUrl}, "Invalid rate limit '': rate must not be empty"},
        {{"--limit-rate", "2X", kUrl},
         "Invalid rate limit '2X': unknown unit suffix 'X'; expected B, K, KB, M, MB, G, or GB"},
        {{"--limit-rate=-1", kUrl},
         "Invalid rate limit '-1': rate must be a positive integer without a sign"},
    };
    for (const auto& [args, needle] : cases) {
        auto r = parse(args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(r)) << needle;
        const auto& exit = std::get<CliExit>(r);
        EXPECT_EQ(exit.code, 2) << needle;
        EXPECT_EQ(exit.stream, CliExit::Stream::Stderr);
        EXPECT_NE(exit.text.find(needle), std::string::npos) << exit.text;
        EXPECT_EQ(exit.text.find('\x1b'), std::string::npos);
    }
}

// Help and version are flags like the others: an attached value is a usage error, never help or
// version output.
TEST(CliTest, FlagsRefuseAttachedValues) {
    // The message names the long form even when the short one was typed, and an empty attached
    // value still counts as a value. In -lV=3 the refusal must win over the version output.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--verbose=false", kUrl}, "unexpected value 'false' for '--verbose' found"},
        {{"-v=1", kUrl}, "unexpected value '1' for '--verbose' found"},
        {{"--list=yes", kUrl}, "unexpected value 'yes' for '--list' found"},
        {{"--check=", kUrl}, "unexpected value '' for '--check' found"},
        {{"-lv=1", kUrl}, "unexpected value '1' for '--verbose' found"},
        {{"--help=x"}, "unexpected value 'x' for '--help' found"},
        {{"--help=", kUrl}, "unexpected value '' for '--help' found"},
        {{"-h=1"}, "unexpected value '1' for '--help' found"},
        {{"--version=3"}, "unexpected value '3' for '--version' found"},
        {{"-V=3", kUrl}, "unexpected value '3' for '--version' found"},
        {{"-lV=3", kUrl}, "unexpected value '3' for '--version' found"},
    };
    for (const auto& [args, message] : cases) {
        const auto r = parse(args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(r)) << message;
        const auto& exit = std::get<CliExit>(r);
        EXPECT_EQ(exit.code, 2) << message;
        EXPECT_EQ(exit.stream, CliExit::Stream::Stderr) << message;
        EXPECT_TRUE(exit.text.starts_with("error: " + message + "; no more were expected\n"))
            << exit.text;
    }
}

TEST(CliTest, HelpAndVersion) {
    auto h = std::get<CliExit>(parse({"-h"}));
    auto help = std::get<CliExit>(parse({"--help"}));
    EXPECT_EQ(h.text, help.text);
    EXPECT_EQ(h.code, 0);
    EXPECT_EQ(h.stream, CliExit::Stream::Stdout);
    for (const char* needle :
         {"A command-line tool for downloading files from the Internet Archive",
          "Archive.org item details URL (/details/<item>) or direct file URL "
          "(/download/<item>/<path>)",
          "-b, --cookies <COOKIES>", "-o, --output-dir <DIR>", "-f, --filter <GLOB>",
          "--limit-rate <RATE>", "Print version",
          "\nExamples:\n  larkfetch https://archive.org/details/deftributetozzap64\n"
          "  larkfetch https://archive.org/download/deftributetozzap64/deftributetozzap64.pdf\n",
          "  larkfetch -f '!*.torrent' https://archive.org/details/deftributetozzap64\n",
          "  larkfetch -v https://archive.org/details/deftributetozzap64 2> larkfetch.log\n"}) {
        EXPECT_NE(h.text.find(needle), std::string::npos) << needle;
    }
    EXPECT_EQ(h.text.find('\x1b'), std::string::npos);
    EXPECT_NE(cli_help_text("larkfetch", true).find("\x1b[1;33mUsage:\x1b[0m"), std::string::npos);

    auto v = std::get<CliExit>(parse({"-V"}));
    EXPECT_EQ(v.text, "larkfetch 0.3.0\n");
    // The version flag ends parsing with success even though an unknown option follows it.
    EXPECT_EQ(std::get<CliExit>(parse({"--version", "--bogus"})).code, 0);
}

// The text without its colour sequences: parse_cli colours where the test's own stderr is a
// terminal.
std::string without_sgr(std::string text) {
    // Erases from the escape byte through the next m, then searches on from the same index, where
    // the following text has moved up. It relies on colour sequences ending in m.
    for (auto at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b', at))
        text.erase(at, text.find('m', at) - at + 1);
    return text;
}

// Usage lines name the program by the file name of argv[0]; parsing prints nothing itself.
TEST(CliTest, ProcessArgumentsNameTheProgram) {
    const char* named[] = {"/opt/bin/lf", "--nope"};
    const auto r = parse_cli(2, named);
    ASSERT_TRUE(std::holds_alternative<CliExit>(r));
    EXPECT_NE(without_sgr(std::get<CliExit>(r).text).find("Usage: lf [OPTIONS] <URL>"),
              std::string::npos);

    // The trailing slash leaves no file name to take from argv[0]; the URL must still be read.
    const char* bare[] = {"larkfetch/", kUrl.c_str()};
    const auto cli = parse_cli(2, bare);
    ASSERT_TRUE(std::holds_alternative<Cli>(cli));
    EXPECT_EQ(std::get<Cli>(cli).url, kUrl);

    // With argc 0 there is no argv[0], so the null pointer must not be read and the usage line
    // falls back to larkfetch.
    const auto none = parse_cli(0, nullptr);
    ASSERT_TRUE(std::holds_alternative<CliExit>(none));
    EXPECT_NE(without_sgr(std::get<CliExit>(none).text).find("Usage: larkfetch [OPTIONS] <URL>"),
              std::string::npos);
}

}  // namespace
}  // namespace larkfetch
