/*
 * Turns colour roles into styles and painted text for a given terminal. role_colour chooses by
 * colour level and background, role_style wraps its result, and the role painters and named role
 * styles are thin layers over that. gradient_style takes a separate path with ramp ends of its own
 * but steps down through the same three colour levels. The capabilities come in with the call, so
 * no choice is remembered between calls.
 */
#include "ui/theme/palette.hpp"

#include <algorithm>
#include <cmath>

#include "term/paint.hpp"

namespace larkfetch {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// `dark` and `light` name the background the colour is meant for, not the shade of the colour
// itself. `basic` serves both backgrounds.
struct RoleColours {
    Rgb dark;
    Rgb light;
    Colour::Kind basic;  // at ColourLevel::Basic
};

// The role's number is the row index, so the rows must follow the order of ColourRole: Success is
// 3 and reads the fourth row. A new role needs its row at the same position, as the index is not
// checked.
const RoleColours& role(ColourRole r) {
    using K = Colour::Kind;
    static constexpr RoleColours kRoles[] = {
        {{0xE5, 0xA9, 0x3B}, {0x8F, 0x57, 0x00}, K::Yellow},    // warning
        {{0xC4, 0xB6, 0xA4}, {0x5C, 0x4D, 0x40}, K::DarkGray},  // muted
        {{0xF2, 0xC9, 0x6B}, {0x94, 0x5B, 0x0E}, K::Yellow},    // amber
        {{0x8B, 0xB8, 0x7E}, {0x2F, 0x6E, 0x3A}, K::Green},     // success
        {{0xD9, 0x6B, 0x6B}, {0xB3, 0x3A, 0x3A}, K::Red},       // error
        {{0xC4, 0x84, 0x25}, {0x94, 0x5B, 0x0E}, K::Yellow},    // frame
        {{0x63, 0x4D, 0x3C}, {0xB5, 0xA6, 0x92}, K::DarkGray},  // track
        {{0x7F, 0xA7, 0xB8}, {0x2B, 0x62, 0x78}, K::Cyan},      // link
        {{0x96, 0x85, 0x74}, {0x78, 0x6A, 0x5D}, K::DarkGray},  // queue
    };
    return kRoles[static_cast<std::size_t>(r)];
}

Style bold_role_style(ColourRole r, const TerminalCaps& caps) {
    return with_bold(role_style(r, caps), caps);
}

std::string paint_role(std::string_view text, ColourRole r, const TerminalCaps& caps) {
    return paint_styled(text, role_style(r, caps), caps);
}

}  // namespace

// An empty result means no colour at all, and role_style hands it on to Style::foreground as it
// is.
std::optional<Colour> role_colour(ColourRole r, const TerminalCaps& caps) {
    const RoleColours& c = role(r);
    switch (caps.colour_level) {
        case ColourLevel::None:
            return std::nullopt;
        case ColourLevel::Basic:
            return Colour::named(c.basic);
        case ColourLevel::TrueColour:
            break;
    }
    const Rgb v = caps.light_background ? c.light : c.dark;
    return Colour::rgb(v.r, v.g, v.b);
}

Style role_style(ColourRole r, const TerminalCaps& caps) {
    return Style::foreground(role_colour(r, caps));
}

std::string paint_bold(std::string_view text, const TerminalCaps& caps) {
    return paint_styled(text, bold_style(caps), caps);
}
std::string paint_warning(std::string_view text, const TerminalCaps& caps) {
    return paint_role(text, ColourRole::Warning, caps);
}
std::string paint_muted(std::string_view text, const TerminalCaps& caps) {
    return paint_role(text, ColourRole::Muted, caps);
}
std::string paint_amber(std::string_view text, const TerminalCaps& caps) {
    return paint_role(text, ColourRole::Amber, caps);
}
std::string paint_success(std::string_view text, const TerminalCaps& caps) {
    return paint_role(text, ColourRole::Success, caps);
}
std::string paint_error(std::string_view text, const TerminalCaps& caps) {
    return paint_role(text, ColourRole::Error, caps);
}

// Bold needs an escape sequence just as a colour does, so at None the style is returned as it
// came. It is taken by value, which leaves the caller's style unchanged.
Style with_bold(Style style, const TerminalCaps& caps) {
    if (caps.colour_level != ColourLevel::None)
        style.bold();
    return style;
}

Style bold_style(const TerminalCaps& caps) {
    return with_bold(Style{}, caps);
}
Style warning_style(const TerminalCaps& caps) {
    return role_style(ColourRole::Warning, caps);
}
Style title_style(const TerminalCaps& caps) {
    return bold_role_style(ColourRole::Amber, caps);
}
Style success_style(const TerminalCaps& caps) {
    return bold_role_style(ColourRole::Success, caps);
}
Style error_style(const TerminalCaps& caps) {
    return role_style(ColourRole::Error, caps);
}

Style gradient_style(const TerminalCaps& caps, std::size_t index, std::size_t count,
                     GradientRamp ramp) {
    switch (caps.colour_level) {
        case ColourLevel::None:
            return Style{};
        case ColourLevel::Basic:
            // One named colour has no shades to step through, so index and count play no part at
            // this level.
            return Style::foreground(Colour::named(
                ramp == GradientRamp::Green ? Colour::Kind::Green : Colour::Kind::Yellow));
        case ColourLevel::TrueColour:
            break;
    }
    struct Ends {
        Rgb start, end;
    };
    // The first index is the ramp and the second the background, 0 for dark and 1 for light; the
    // lookup below depends on this order.
    static constexpr Ends kRamps[2][2] = {
        // green: dark background, light background
        {{{0x8B, 0xB8, 0x7E}, {0xA9, 0xD4, 0x9C}}, {{0x2F, 0x6E, 0x3A}, {0x4A, 0x8A, 0x54}}},
        // amber
        {{{0xC4, 0x84, 0x25}, {0xF2, 0xC9, 0x6B}}, {{0x94, 0x5B, 0x0E}, {0xC4, 0x84, 0x25}}},
    };
    const Ends& e = kRamps[ramp == GradientRamp::Green ? 0 : 1][caps.light_background ? 1 : 0];
    // A count of 1 would divide by zero and a count of 0 would wrap count - 1, so both go straight
    // to the end colour. For 5 cells, index 1 gives 1 / 4 = 0.25; an index past the last gives
    // more than 1 and is cut to 1 on the next line.
    double t = count >= 2 ? static_cast<double>(index) / static_cast<double>(count - 1) : 1.0;
    t = std::min(t, 1.0);
    auto channel = [t](std::uint8_t start, std::uint8_t end) {
        // The difference is taken as a double, so a channel may also fall along the ramp. Red in
        // the green ramp for a dark background runs from 139 to 169: t = 0.25 gives 146.5, rounded
        // to 147.
        const double v = std::round(t * (static_cast<double>(end) - start) + start);
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    return Style::foreground(Colour::rgb(channel(e.start.r, e.end.r), channel(e.start.g, e.end.g),
                                         channel(e.start.b, e.end.b)));
}

}  // namespace larkfetch
