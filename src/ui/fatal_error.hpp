#pragma once
// The final error text, written to standard error before a failing exit.

#include <string>
#include <string_view>

#include "term/caps.hpp"

namespace larkfetch {

// Not styled: "Error: {message}", the message unchanged. Styled (an interactive standard
// error): a red bar and mark in front of the first line, the bar and three spaces in front of
// every further line, control characters in the message made harmless. No final line end.
std::string format_fatal_error(std::string_view message, bool styled, const TerminalCaps& caps);

}  // namespace larkfetch
