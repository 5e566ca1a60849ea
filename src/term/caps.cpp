/*
 * Decides from environment variables and the terminal state of a stream what may be written to it.
 * The rules take the lookup as a parameter, and the shorter overloads supply the process
 * environment through a filter that hides invalid UTF-8. Glyph set and background come from the
 * environment alone; only the colour level depends on whether the stream is a terminal, so a
 * redirected stream can still report UTF-8 glyphs. Interactivity is judged separately, from TERM
 * and the console size.
 */
#include "term/caps.hpp"

#include <unistd.h>

#include <array>

#include "platform/output.hpp"
#include "utils/ascii.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

bool set_and_not_empty(const std::optional<std::string>& v) {
    return v && !v->empty();
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// The order of the tests is the precedence: a non-empty NO_COLOR beats every sign of colour, and
// TERM=dumb beats WT_SESSION, which in turn is tested before a missing TERM would end the search.
ColourLevel detect_colour_level(bool is_terminal, const EnvLookup& env) {
    if (!is_terminal)
        return ColourLevel::None;
    if (set_and_not_empty(env("NO_COLOR")))
        return ColourLevel::None;
    const auto term_value = env("TERM");
    const std::string term = term_value ? utf8::to_lower(*term_value) : std::string();
    if (term == "dumb")
        return ColourLevel::None;
    // Windows Terminal sets WT_SESSION and renders 24-bit colour even without TERM.
    if (set_and_not_empty(env("WT_SESSION")))
        return ColourLevel::TrueColour;
    if (term.empty())
        return ColourLevel::None;
    const auto colorterm_value = env("COLORTERM");
    const std::string colorterm = colorterm_value ? utf8::to_lower(*colorterm_value) : "";
    if (contains(colorterm, "truecolor") || contains(colorterm, "24bit"))
        return ColourLevel::TrueColour;
    if (contains(term, "direct"))
        return ColourLevel::TrueColour;
    const auto program = env("TERM_PROGRAM");
    if (!program)
        return ColourLevel::Basic;
    // Terminals known to render 24-bit colour that do not always say so in COLORTERM.
    static constexpr std::array<std::string_view, 6> kTrueColourPrograms = {
        "wezterm", "iterm.app", "ghostty", "vscode", "alacritty", "kitty"};
    // The match is exact once lowered, so "WezTerm" is found but a longer name containing it is
    // not.
    const std::string name = utf8::to_lower(*program);
    for (std::string_view known : kTrueColourPrograms) {
        if (name == known)
            return ColourLevel::TrueColour;
    }
    return ColourLevel::Basic;
}

bool detect_ascii_only(const EnvLookup& env) {
    const auto term = env("TERM");
    if (term && ascii_iequals(*term, "dumb"))
        return true;
    // The first of these that is set and not empty decides alone, in the locale precedence of
    // POSIX: LC_ALL=C with LANG=en_US.UTF-8 gives ASCII. With none set, the full glyph set is
    // assumed.
    for (std::string_view name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const auto value = env(name);
        if (!set_and_not_empty(value))
            continue;
        const std::string lower = utf8::to_lower(*value);
        return !contains(lower, "utf-8") && !contains(lower, "utf8");
    }
    return false;
}

// A decimal byte value with an optional leading "+", as rxvt-style COLORFGBG writes it.
std::optional<unsigned> parse_byte(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // The limit is tested after each digit, so value reaches at most 2559 here and a long run
        // of digits cannot overflow.
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255)
            return std::nullopt;
    }
    return value;
}

// COLORFGBG is "fg;bg" or "fg;default;bg"; background 7 (white) or 15 (bright white) is light.
bool detect_light_background(const EnvLookup& env) {
    const auto value = env("COLORFGBG");
    if (!value)
        return false;
    const std::string_view text = *value;
    const std::size_t semi = text.rfind(';');
    // Taking the last field covers both forms: "0;default;15" gives "15", which is light, and text
    // with no semicolon is read whole. A last field of "default" does not parse and counts as not
    // light.
    const std::string_view last = semi == std::string_view::npos ? text : text.substr(semi + 1);
    const auto bg = parse_byte(trim_white_space(last));
    return bg && (*bg == 7 || *bg == 15);
}

// The process environment as the terminal rules read it: a variable whose value is not valid
// UTF-8 reads as unset.
std::optional<std::string> terminal_env(std::string_view name) {
    auto value = process_env(name);
    if (value && !is_valid_utf8(*value))
        return std::nullopt;
    return value;
}

}  // namespace

TerminalCaps detect_capabilities(bool is_terminal, const EnvLookup& env) {
    return TerminalCaps{detect_ascii_only(env), detect_light_background(env),
                        detect_colour_level(is_terminal, env)};
}

TerminalCaps detect_capabilities(bool is_terminal) {
    return detect_capabilities(is_terminal, terminal_env);
}

bool stdout_is_terminal() {
    return is_terminal(STDOUT_FILENO);
}
bool stderr_is_terminal() {
    return is_terminal(STDERR_FILENO);
}

TerminalCaps stdout_capabilities() {
    return detect_capabilities(stdout_is_terminal());
}
TerminalCaps stderr_capabilities() {
    return detect_capabilities(stderr_is_terminal());
}

bool is_interactive_terminal(bool is_terminal, std::optional<ConsoleSize> size,
                             const EnvLookup& env) {
    if (!is_terminal)
        return false;
    const auto term = env("TERM");
    // An unset TERM does not rule out interactivity, but an empty or "dumb" one does.
    if (term && (term->empty() || ascii_iequals(*term, "dumb")))
        return false;
    return size && size->columns > 0 && size->rows > 0;
}

bool is_interactive_terminal(bool is_terminal) {
    return is_interactive_terminal(is_terminal, console_size(), terminal_env);
}

namespace {
// Reads the size from the same descriptor as the terminal test, so standard output and standard
// error are judged independently.
bool fd_is_interactive(int fd) {
    return is_interactive_terminal(is_terminal(fd), console_size_of(fd), terminal_env);
}
}  // namespace

bool stdout_is_interactive() {
    return fd_is_interactive(STDOUT_FILENO);
}
bool stderr_is_interactive() {
    return fd_is_interactive(STDERR_FILENO);
}

std::uint16_t terminal_width() {
    const auto size = console_size();
    return size && size->columns > 0 ? size->columns : 80;
}

}  // namespace larkfetch
