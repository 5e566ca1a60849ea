#pragma once
// What a stream's terminal can show: glyph set, background and colour level; whether a stream
// counts as an interactive terminal, and how wide the console is.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.hpp"
#include "platform/env.hpp"

namespace larkfetch {

// How much colour a stream shows, from none to 24-bit: `None` writes no escape sequence at
// all (no colour and no text attributes), `Basic` the 16 terminal colours, `TrueColour` RGB.
enum class ColourLevel : std::uint8_t { None, Basic, TrueColour };

struct TerminalCaps {
    bool ascii_only = false;
    bool light_background = false;
    ColourLevel colour_level = ColourLevel::None;

    bool operator==(const TerminalCaps&) const = default;
};

TerminalCaps detect_capabilities(bool is_terminal, const EnvLookup& env);
TerminalCaps detect_capabilities(bool is_terminal);
TerminalCaps stdout_capabilities();
TerminalCaps stderr_capabilities();
bool stdout_is_terminal();
bool stderr_is_terminal();

// A terminal we may animate: a terminal that is not "dumb", whose size reads as non-zero.
bool is_interactive_terminal(bool is_terminal, std::optional<ConsoleSize> size,
                             const EnvLookup& env);
bool is_interactive_terminal(bool is_terminal);
bool stdout_is_interactive();
bool stderr_is_interactive();

// Console width in columns; 80 when it cannot be read or reads as 0.
std::uint16_t terminal_width();

}  // namespace larkfetch
