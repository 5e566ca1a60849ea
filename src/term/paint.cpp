/*
 * Wraps a text in the escape sequences for its style. paint_styled gets the opening codes from
 * sgr_open; an empty result there means nothing was switched on, so the text goes back without a
 * reset.
 */
#include "term/paint.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace larkfetch {

namespace {

// The SGR colour code of a colour: "5;{n}" for a named colour (its number among the 16
// terminal colours) and an indexed one, "2;{r};{g};{b}" for RGB; none for Reset.
std::optional<std::string> colour_code(const Colour& c) {
    using K = Colour::Kind;
    switch (c.kind) {
        case K::Reset:
            return std::nullopt;
        case K::Rgb:
            return fmt::format("2;{};{};{}", c.r, c.g, c.b);
        case K::Indexed:
            return fmt::format("5;{}", c.r);
        // The named kinds are what is left here: LightRed is kind 10 and Black kind 1, which gives
        // "5;9".
        default:
            return fmt::format("5;{}", basic_colour_number(c.kind));
    }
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

}  // namespace

std::string sgr_open(const Style& style, const TerminalCaps& caps) {
    if (caps.colour_level == ColourLevel::None)
        return {};
    std::string out;
    if (style.bg) {
        if (const auto bg = colour_code(*style.bg))
            out += fmt::format("\x1b[48;{}m", *bg);
    }
    if (style.fg) {
        if (const auto fg = colour_code(*style.fg))
            out += fmt::format("\x1b[38;{}m", *fg);
    }
    const std::uint16_t attributes = style.add.bits & kWrittenAttributes;
    for (const Attribute& a : kAttributes) {
        if (attributes & a.bit)
            out += fmt::format("\x1b[{}m", a.code);
    }
    return out;
}

std::string paint_styled(std::string_view text, const Style& style, const TerminalCaps& caps) {
    if (text.empty())
        return std::string(text);
    const std::string open = sgr_open(style, caps);
    if (open.empty())
        return std::string(text);

    std::string out;
    // Ten bytes hold the longest reset, "49" and "39" at five bytes apiece.
    out.reserve(open.size() + text.size() + 10);
    out += open;
    out += text;
    // This must test the same mask as sgr_open. A full reset also ends the colours; when no
    // attribute was written, as with Reversed alone in `add`, the colour resets below are enough.
    if ((style.add.bits & kWrittenAttributes) != 0) {
        out += kSgrReset;
    } else {
        // A Reset colour wrote no code, so there is nothing to undo.
        if (style.bg && style.bg->kind != Colour::Kind::Reset)
            out += "\x1b[49m";
        if (style.fg && style.fg->kind != Colour::Kind::Reset)
            out += "\x1b[39m";
    }
    return out;
}

}  // namespace larkfetch
