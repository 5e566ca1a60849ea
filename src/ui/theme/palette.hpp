#pragma once
// The shared palette: colour roles, their plain painters, the UI kit styles and the painter
// that turns a kit style into escape sequences. Renderers name a role, never a colour value.
// At colour level kNoColour every painter returns its text byte for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "term/caps.hpp"
#include "term/style.hpp"

namespace larkfetch {

// A colour of the terminal control layer. Basic colours 0 to 15 are black, dark red, dark
// green, dark yellow, dark blue, dark magenta, dark cyan, grey, dark grey, red, green, yellow,
// blue, magenta, cyan and white; they and the 256-colour indexes are written "5;{n}".
struct TermColour {
    bool is_rgb = false;
    std::uint8_t index = 0;  // basic colour number or 256-colour index
    std::uint8_t r = 0, g = 0, b = 0;

    static constexpr TermColour basic(std::uint8_t n) { return TermColour{false, n, 0, 0, 0}; }
    static constexpr TermColour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return TermColour{true, 0, r, g, b};
    }
    bool operator==(const TermColour&) const = default;
};

namespace term_colour {
inline constexpr TermColour kBlack = TermColour::basic(0);
inline constexpr TermColour kDarkRed = TermColour::basic(1);
inline constexpr TermColour kDarkGreen = TermColour::basic(2);
inline constexpr TermColour kDarkYellow = TermColour::basic(3);
inline constexpr TermColour kDarkBlue = TermColour::basic(4);
inline constexpr TermColour kDarkMagenta = TermColour::basic(5);
inline constexpr TermColour kDarkCyan = TermColour::basic(6);
inline constexpr TermColour kGrey = TermColour::basic(7);
inline constexpr TermColour kDarkGrey = TermColour::basic(8);
inline constexpr TermColour kRed = TermColour::basic(9);
inline constexpr TermColour kGreen = TermColour::basic(10);
inline constexpr TermColour kYellow = TermColour::basic(11);
inline constexpr TermColour kBlue = TermColour::basic(12);
inline constexpr TermColour kMagenta = TermColour::basic(13);
inline constexpr TermColour kCyan = TermColour::basic(14);
inline constexpr TermColour kWhite = TermColour::basic(15);
}  // namespace term_colour

// The reset of all attributes, ESC "[0m".
inline constexpr std::string_view kSgrReset = "\x1b[0m";

// Wraps the text in SGR sequences: foreground colour, then bold, then the text and its reset.
std::string paint(std::string_view text, std::uint8_t colour_level,
                  std::optional<TermColour> colour, bool bold);
std::string paint_bold(std::string_view text, std::uint8_t colour_level);
std::string paint_warning(std::string_view text, bool light_background, std::uint8_t colour_level);
std::string paint_muted(std::string_view text, bool light_background, std::uint8_t colour_level);
std::string paint_amber(std::string_view text, bool light_background, std::uint8_t colour_level);
std::string paint_success(std::string_view text, bool light_background, std::uint8_t colour_level);
std::string paint_error(std::string_view text, bool light_background, std::uint8_t colour_level);

enum class ColourRole : std::uint8_t { Warning, Muted, Amber, Success, Error };

// A role as a kit colour: RGB at kTrueColour (the light-background value when asked), the
// role's named colour at kBasicColour, none at kNoColour.
std::optional<Colour> role_colour(ColourRole role, bool light_background,
                                  std::uint8_t colour_level);

Style bold_style(std::uint8_t colour_level);
Style warning_style(bool light_background, std::uint8_t colour_level);
Style title_style(bool light_background, std::uint8_t colour_level);
Style success_style(bool light_background, std::uint8_t colour_level);
Style error_style(bool light_background, std::uint8_t colour_level);

enum class GradientRamp : std::uint8_t { Green, Amber };

// The colour of cell `index` of `count` along a ramp (index 0 the start colour, the last
// index and any index beyond it the end colour; a count below 2 gives the end colour).
Style gradient_style(bool light_background, std::uint8_t colour_level, std::size_t index,
                     std::size_t count, GradientRamp ramp);

// A kit colour as a terminal colour (Reset: none).
std::optional<TermColour> terminal_colour(const Colour& colour);

// Paints a text in a kit style: its colours, and of its added modifiers bold, dim, italic
// and underlined.
std::string paint_styled(std::string_view text, const Style& style, std::uint8_t colour_level);

}  // namespace larkfetch
