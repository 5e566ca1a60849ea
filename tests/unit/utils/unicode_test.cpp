#include "utils/unicode.hpp"

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

// The White_Space property, not what isspace or a language's "strip" takes for space.
TEST(Unicode, WhiteSpaceIsTheUnicodeProperty) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                              0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t c : white)
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    // Separators of other kinds, zero-width characters and neighbours of the ranges.
    const char32_t other[] = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,   0x84,
                              0x86,   0x9F,   0xA1,   0x180E, 0x1FFF, 0x200B, 0x200C,
                              0x2027, 0x202A, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD};
    for (const char32_t c : other)
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace larkfetch
