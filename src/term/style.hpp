#pragma once
// The one colour and style model of the terminal kit: colours, text modifiers and styles.
// Renderers build styled spans from these; term/paint.hpp turns them into escape sequences.

#include <cstdint>
#include <optional>

namespace larkfetch {

// A colour: one of the 16 terminal colours, an RGB triple or a 256-colour index. The named
// colours follow the usual kit names: "Red" is the normal-intensity red, "LightRed" the bright
// one, "Gray" the light grey (7) and "DarkGray" the bright black (8). `Reset` is no colour.
struct Colour {
    // The named kinds are in terminal colour order, Black (0) to White (15).
    enum class Kind : std::uint8_t {
        Reset,
        Black,
        Red,
        Green,
        Yellow,
        Blue,
        Magenta,
        Cyan,
        Gray,
        DarkGray,
        LightRed,
        LightGreen,
        LightYellow,
        LightBlue,
        LightMagenta,
        LightCyan,
        White,
        Rgb,
        Indexed,
    };

    Kind kind = Kind::Reset;
    std::uint8_t r = 0, g = 0, b = 0;  // Rgb: the channels; Indexed: `r` is the index.

    static constexpr Colour named(Kind k) { return Colour{k, 0, 0, 0}; }
    static constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return Colour{Kind::Rgb, r, g, b};
    }
    static constexpr Colour indexed(std::uint8_t i) { return Colour{Kind::Indexed, i, 0, 0}; }

    bool operator==(const Colour&) const = default;
};

// The terminal colour number (0 to 15) of a named kind, Black to White.
constexpr int basic_colour_number(Colour::Kind named) {
    return static_cast<int>(named) - static_cast<int>(Colour::Kind::Black);
}

// A set of text modifiers.
struct Modifiers {
    enum : std::uint16_t {
        Bold = 1 << 0,
        Dim = 1 << 1,
        Italic = 1 << 2,
        Underlined = 1 << 3,
        SlowBlink = 1 << 4,
        RapidBlink = 1 << 5,
        Reversed = 1 << 6,
        Hidden = 1 << 7,
        CrossedOut = 1 << 8,
    };
    std::uint16_t bits = 0;

    constexpr bool empty() const { return bits == 0; }
    constexpr bool has(std::uint16_t m) const { return (bits & m) != 0; }
    bool operator==(const Modifiers&) const = default;
};

// The style of a span: optional colours plus modifiers added and removed. The default style
// has no colours and no modifiers.
struct Style {
    std::optional<Colour> fg;
    std::optional<Colour> bg;
    std::optional<Colour> underline_colour;
    Modifiers add;
    Modifiers sub;

    static Style foreground(std::optional<Colour> c) {
        Style s;
        s.fg = c;
        return s;
    }
    Style& bold() {
        add.bits |= Modifiers::Bold;
        return *this;
    }

    bool operator==(const Style&) const = default;
};

}  // namespace larkfetch
