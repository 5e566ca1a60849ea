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

std::string paint_styled(std::string_view text, const Style& style, const TerminalCaps& caps) {
    if (text.empty() || caps.colour_level == ColourLevel::None)
        return std::string(text);
    const auto fg = style.fg ? colour_code(*style.fg) : std::nullopt;
    const auto bg = style.bg ? colour_code(*style.bg) : std::nullopt;
    const std::uint16_t attributes = style.add.bits & kWrittenAttributes;
    if (!fg && !bg && attributes == 0)
        return std::string(text);

    std::string out;
    out.reserve(text.size() + 32);
    if (bg)
        out += fmt::format("\x1b[48;{}m", *bg);
    if (fg)
        out += fmt::format("\x1b[38;{}m", *fg);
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

}  // namespace larkfetch
