#include "ui/theme/palette.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace larkfetch {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

struct RoleColours {
    Rgb dark;
    Rgb light;
    TermColour plain_basic;  // the plain painter at kBasicColour
    Colour::Kind kit_basic;  // the kit style at kBasicColour
};

const RoleColours& role(ColourRole r) {
    using K = Colour::Kind;
    static constexpr RoleColours kRoles[] = {
        {{0xE5, 0xA9, 0x3B}, {0x8F, 0x57, 0x00}, term_colour::kDarkYellow, K::Yellow},  // warning
        {{0xC4, 0xB6, 0xA4}, {0x5C, 0x4D, 0x40}, term_colour::kDarkGrey, K::DarkGray},  // muted
        {{0xF2, 0xC9, 0x6B}, {0x94, 0x5B, 0x0E}, term_colour::kDarkYellow, K::Yellow},  // amber
        {{0x8B, 0xB8, 0x7E}, {0x2F, 0x6E, 0x3A}, term_colour::kDarkGreen, K::Green},    // success
        {{0xD9, 0x6B, 0x6B}, {0xB3, 0x3A, 0x3A}, term_colour::kDarkRed, K::Red},        // error
    };
    return kRoles[static_cast<std::size_t>(r)];
}

std::string colour_code(const TermColour& c) {
    if (c.is_rgb)
        return fmt::format("2;{};{};{}", c.r, c.g, c.b);
    return fmt::format("5;{}", c.index);
}

// The SGR attributes we write, in the order we write them.
struct Attribute {
    std::uint16_t bit;
    const char* code;
};
constexpr Attribute kAttributes[] = {
    {Modifiers::Bold, "1"},
    {Modifiers::Dim, "2"},
    {Modifiers::Italic, "3"},
    {Modifiers::Underlined, "4"},
};
constexpr std::uint16_t kWrittenAttributes =
    Modifiers::Bold | Modifiers::Dim | Modifiers::Italic | Modifiers::Underlined;

// Background, foreground, each attribute, the text, then the narrowest reset that undoes them.
std::string wrap_sgr(std::string_view text, std::optional<TermColour> bg,
                     std::optional<TermColour> fg, std::uint16_t attributes) {
    std::string out;
    out.reserve(text.size() + 32);
    if (bg)
        out += fmt::format("\x1b[48;{}m", colour_code(*bg));
    if (fg)
        out += fmt::format("\x1b[38;{}m", colour_code(*fg));
    for (const Attribute& a : kAttributes) {
        if (attributes & a.bit)
            out += fmt::format("\x1b[{}m", a.code);
    }
    out += text;
    if (attributes != 0) {
        out += kSgrReset;
    } else {
        if (bg)
            out += "\x1b[49m";
        if (fg)
            out += "\x1b[39m";
    }
    return out;
}

std::string paint_role(std::string_view text, ColourRole r, bool light, std::uint8_t level) {
    if (level >= kNoColour)
        return std::string(text);
    const RoleColours& c = role(r);
    if (level == kBasicColour)
        return paint(text, level, c.plain_basic, false);
    const Rgb v = light ? c.light : c.dark;
    return paint(text, level, TermColour::rgb(v.r, v.g, v.b), false);
}

Style role_style(ColourRole r, bool light, std::uint8_t level, bool bold) {
    Style s = Style::foreground(role_colour(r, light, level));
    if (bold && level < kNoColour)
        s.bold();
    return s;
}

}  // namespace

std::string paint(std::string_view text, std::uint8_t colour_level,
                  std::optional<TermColour> colour, bool bold) {
    if (colour_level >= kNoColour)
        return std::string(text);
    return wrap_sgr(text, std::nullopt, colour, bold ? Modifiers::Bold : 0);
}

std::string paint_bold(std::string_view text, std::uint8_t colour_level) {
    return paint(text, colour_level, std::nullopt, true);
}

std::string paint_warning(std::string_view text, bool light, std::uint8_t level) {
    return paint_role(text, ColourRole::Warning, light, level);
}
std::string paint_muted(std::string_view text, bool light, std::uint8_t level) {
    return paint_role(text, ColourRole::Muted, light, level);
}
std::string paint_amber(std::string_view text, bool light, std::uint8_t level) {
    return paint_role(text, ColourRole::Amber, light, level);
}
std::string paint_success(std::string_view text, bool light, std::uint8_t level) {
    return paint_role(text, ColourRole::Success, light, level);
}
std::string paint_error(std::string_view text, bool light, std::uint8_t level) {
    return paint_role(text, ColourRole::Error, light, level);
}

std::optional<Colour> role_colour(ColourRole r, bool light, std::uint8_t level) {
    if (level >= kNoColour)
        return std::nullopt;
    const RoleColours& c = role(r);
    if (level == kBasicColour)
        return Colour::named(c.kit_basic);
    const Rgb v = light ? c.light : c.dark;
    return Colour::rgb(v.r, v.g, v.b);
}

Style bold_style(std::uint8_t level) {
    Style s;
    if (level < kNoColour)
        s.bold();
    return s;
}
Style warning_style(bool light, std::uint8_t level) {
    return role_style(ColourRole::Warning, light, level, false);
}
Style title_style(bool light, std::uint8_t level) {
    return role_style(ColourRole::Amber, light, level, true);
}
Style success_style(bool light, std::uint8_t level) {
    return role_style(ColourRole::Success, light, level, true);
}
Style error_style(bool light, std::uint8_t level) {
    return role_style(ColourRole::Error, light, level, false);
}

Style gradient_style(bool light, std::uint8_t level, std::size_t index, std::size_t count,
                     GradientRamp ramp) {
    if (level >= kNoColour)
        return Style{};
    if (level == kBasicColour) {
        return Style::foreground(Colour::named(ramp == GradientRamp::Green ? Colour::Kind::Green
                                                                           : Colour::Kind::Yellow));
    }
    struct Ends {
        Rgb start, end;
    };
    static constexpr Ends kRamps[2][2] = {
        // green: dark background, light background
        {{{0x8B, 0xB8, 0x7E}, {0xA9, 0xD4, 0x9C}}, {{0x2F, 0x6E, 0x3A}, {0x4A, 0x8A, 0x54}}},
        // amber
        {{{0xC4, 0x84, 0x25}, {0xF2, 0xC9, 0x6B}}, {{0x94, 0x5B, 0x0E}, {0xC4, 0x84, 0x25}}},
    };
    const Ends& e = kRamps[ramp == GradientRamp::Green ? 0 : 1][light ? 1 : 0];
    double t = count >= 2 ? static_cast<double>(index) / static_cast<double>(count - 1) : 1.0;
    t = std::min(t, 1.0);
    auto channel = [t](std::uint8_t start, std::uint8_t end) {
        const double v = std::round(t * (static_cast<double>(end) - start) + start);
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    return Style::foreground(Colour::rgb(channel(e.start.r, e.end.r), channel(e.start.g, e.end.g),
                                         channel(e.start.b, e.end.b)));
}

std::optional<TermColour> terminal_colour(const Colour& c) {
    using K = Colour::Kind;
    namespace tc = term_colour;
    switch (c.kind) {
        case K::Reset:
            return std::nullopt;
        case K::Black:
            return tc::kBlack;
        case K::Red:
            return tc::kDarkRed;
        case K::Green:
            return tc::kDarkGreen;
        case K::Yellow:
            return tc::kDarkYellow;
        case K::Blue:
            return tc::kDarkBlue;
        case K::Magenta:
            return tc::kDarkMagenta;
        case K::Cyan:
            return tc::kDarkCyan;
        case K::Gray:
            return tc::kGrey;
        case K::DarkGray:
            return tc::kDarkGrey;
        case K::LightRed:
            return tc::kRed;
        case K::LightGreen:
            return tc::kGreen;
        case K::LightYellow:
            return tc::kYellow;
        case K::LightBlue:
            return tc::kBlue;
        case K::LightMagenta:
            return tc::kMagenta;
        case K::LightCyan:
            return tc::kCyan;
        case K::White:
            return tc::kWhite;
        case K::Rgb:
            return TermColour::rgb(c.r, c.g, c.b);
        case K::Indexed:
            return TermColour::basic(c.r);
    }
    return std::nullopt;
}

std::string paint_styled(std::string_view text, const Style& style, std::uint8_t level) {
    if (text.empty() || level >= kNoColour)
        return std::string(text);
    if (!style.fg && !style.bg && !style.underline_colour && style.add.empty() &&
        style.sub.empty()) {
        return std::string(text);
    }
    const auto fg = style.fg ? terminal_colour(*style.fg) : std::nullopt;
    const auto bg = style.bg ? terminal_colour(*style.bg) : std::nullopt;
    const std::uint16_t attributes = style.add.bits & kWrittenAttributes;
    if (!fg && !bg && attributes == 0)
        return std::string(text);
    return wrap_sgr(text, bg, fg, attributes);
}

}  // namespace larkfetch
