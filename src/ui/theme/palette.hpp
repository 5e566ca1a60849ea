#pragma once
// The program's palette: its colour roles, the painters that colour plain text in a role, and
// the kit styles the renderers put on their spans. Renderers name a role, never a colour
// value. At ColourLevel::None every painter returns its text byte for byte and every style
// is the default style.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "term/caps.hpp"
#include "term/style.hpp"

namespace larkfetch {

// Frame: the borders of cards. Track: bar cells of work not yet done and idle sparkline cells.
// Link: a file following a redirect, addresses, and the second share of a bar. Queue: files
// not yet started.
enum class ColourRole : std::uint8_t {
    Warning,
    Muted,
    Amber,
    Success,
    Error,
    Frame,
    Track,
    Link,
    Queue
};

// A role's colour on this terminal: its RGB value at TrueColour (the light-background value on
// a light background), its named colour at Basic, none at None.
std::optional<Colour> role_colour(ColourRole role, const TerminalCaps& caps);
// The kit style of plain text in a role's colour (not bold).
Style role_style(ColourRole role, const TerminalCaps& caps);

// Plain text in bold, or in a role's colour (not bold).
std::string paint_bold(std::string_view text, const TerminalCaps& caps);
std::string paint_warning(std::string_view text, const TerminalCaps& caps);
std::string paint_muted(std::string_view text, const TerminalCaps& caps);
std::string paint_amber(std::string_view text, const TerminalCaps& caps);
std::string paint_success(std::string_view text, const TerminalCaps& caps);
std::string paint_error(std::string_view text, const TerminalCaps& caps);

// Kit styles: bold without colour; warning and error colours; titles in amber and success in
// its colour, both bold.
Style bold_style(const TerminalCaps& caps);
Style warning_style(const TerminalCaps& caps);
Style title_style(const TerminalCaps& caps);
Style success_style(const TerminalCaps& caps);
Style error_style(const TerminalCaps& caps);
// The style with bold added, unless the terminal takes no attributes at all.
Style with_bold(Style style, const TerminalCaps& caps);

enum class GradientRamp : std::uint8_t { Green, Amber };

// The colour of cell `index` of `count` along a ramp (index 0 the start colour, the last
// index and any index beyond it the end colour; a count below 2 gives the end colour). At
// Basic the whole ramp is one named colour.
Style gradient_style(const TerminalCaps& caps, std::size_t index, std::size_t count,
                     GradientRamp ramp);

}  // namespace larkfetch
