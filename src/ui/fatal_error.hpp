#pragma once
// The final error text, written to standard error before a failing exit.

#include <cstdint>
#include <string>
#include <string_view>

#include "term/caps.hpp"

namespace larkfetch {

// Where the line goes.
enum class ErrorLineTarget : std::uint8_t {
    Pipe,         // a pipe or a file
    Terminal,     // a terminal we may not style (TERM=dumb, a size that reads as none)
    Interactive,  // an interactive terminal
};

// To a pipe: "Error: {message}", the message unchanged. To a terminal: the same with the
// message through the outside-text gate, its line breaks and tabs kept. To an interactive
// terminal: a red bar and mark in front of the first line, the bar and three spaces in front
// of every further line, control characters in the message made harmless. No final line end.
std::string format_fatal_error(std::string_view message, ErrorLineTarget target,
                               const TerminalCaps& caps);

}  // namespace larkfetch
