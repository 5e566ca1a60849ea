#include "utils/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

// One sequence at the start of text and what decoding at offset 0 must report. The text is a
// string_view so that the NUL row can carry its length.
struct DecodeCase {
    std::string_view text;
    char32_t value;
    std::size_t length;
    bool valid;
};

// Every byte that does not start a well-formed sequence decodes alone, so a walk meets each
// stray byte once and never skips a following character.
TEST(Utf8Decode, WellFormedAndIllFormedSequences) {
    const DecodeCase cases[] = {
        {"a", U'a', 1, true},
        {std::string_view("\0", 1), 0, 1, true},
        {"\x7F", 0x7F, 1, true},
        {"\xC2\x80", 0x80, 2, true},
        {"\xC3\xA9x", 0xE9, 2, true},
        {"\xDF\xBF", 0x7FF, 2, true},
        {"\xE0\xA0\x80", 0x800, 3, true},
        {"\xE2\x82\xAC", 0x20AC, 3, true},
        {"\xED\x9F\xBF", 0xD7FF, 3, true},
        {"\xEE\x80\x80", 0xE000, 3, true},
        {"\xEF\xBF\xBF", 0xFFFF, 3, true},
        {"\xF0\x90\x80\x80", 0x10000, 4, true},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        // Continuation bytes and bytes that never start a sequence.
        {"\x80", 0xFFFD, 1, false},
        {"\xBF", 0xFFFD, 1, false},
        {"\xFF", 0xFFFD, 1, false},
        {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
        // Overlong forms.
        {"\xC0\x80", 0xFFFD, 1, false},
        {"\xC1\xBF", 0xFFFD, 1, false},
        {"\xE0\x9F\xBF", 0xFFFD, 1, false},
        {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},
        // Surrogates and values past U+10FFFF.
        {"\xED\xA0\x80", 0xFFFD, 1, false},
        {"\xED\xBF\xBF", 0xFFFD, 1, false},
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
        // A sequence cut short, by the end of the text or by a byte that does not continue it.
        {"\xC3", 0xFFFD, 1, false},
        {"\xE2\x82", 0xFFFD, 1, false},
        {"\xF0\x9F\x98", 0xFFFD, 1, false},
        {"\xE2\x82x", 0xFFFD, 1, false},
        {"\xC3\xC3\xA9", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        const utf8::Scalar s = utf8::decode(c.text, 0);
        EXPECT_EQ(s.value, c.value) << testing::PrintToString(c.text);
        EXPECT_EQ(s.length, c.length) << testing::PrintToString(c.text);
        EXPECT_EQ(s.valid, c.valid) << testing::PrintToString(c.text);
        // Whole-text validity can share the flag because each row has at most one ill-formed
        // sequence at its start, and whatever follows a well-formed one is plain ASCII.
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

TEST(Utf8Decode, DecodesAtAnOffset) {
    const std::string_view text = "a\xC3\xA9\xFF\xE2\x82\xAC";
    std::vector<char32_t> seen;
    // The loop has no step of its own and relies on a length of at least 1 even for a bad byte; a
    // zero would never end. Here i goes 0, 1, 3, 4 and stops at 7.
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Scalar s = utf8::decode(text, i);
        seen.push_back(s.value);
        i += s.length;
    }
    EXPECT_EQ(seen, (std::vector<char32_t>{U'a', 0xE9, 0xFFFD, 0x20AC}));
}

// The message counts the bytes that began a plausible sequence, unlike the decoder, which takes
// one: "\xE2\x82x" reports 2 bytes. "Incomplete" is kept for text that ends while the sequence
// could still continue.
TEST(Utf8Error, NamesTheFirstBadSequence) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"x\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
        {"\xFF\xE2\x82", "invalid utf-8 sequence of 1 bytes from index 0"},  // the first one wins
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(utf8_error(text), want) << testing::PrintToString(text);
}

// A text checked in pieces names the same first bad sequence, with its index in the whole
// text, wherever it is cut: inside a sequence, before a bad byte, or into single bytes.
TEST(Utf8Checker, GivesTheWholeTextsAnswerForEverySplit) {
    const std::string_view texts[] = {
        "",
        "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",
        "ab\xFF",
        "x\xE2\x82x",
        "\xF0\x9F\x98x",
        "\xED\xA0\x80",
        "ok\xE2\x82",
        "\xF0\x9F\x98",
        "\xFF\xE2\x82",
        "\xC3\xA9\xC3",
        "\xE2\x82\xAC\xE2\x82\xAC\xF4\x90\x80\x80",
        "0123456789abcdef0123456789\xC3\xA9\x80",  // past the eight-byte steps
    };
    for (const std::string_view text : texts) {
        const auto whole = utf8_error(text);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            Utf8Checker two;
            two.feed(text.substr(0, cut));
            two.feed(text.substr(cut));
            EXPECT_EQ(two.finish(), whole) << testing::PrintToString(text) << " cut at " << cut;
        }
        Utf8Checker bytes;
        for (const char c : text)
            bytes.feed(std::string_view(&c, 1));
        EXPECT_EQ(bytes.finish(), whole) << testing::PrintToString(text) << " byte by byte";
    }
}

TEST(Utf8Checker, CountsTheIndexAcrossPieces) {
    Utf8Checker checker;
    checker.feed(std::string(1000, 'a'));
    checker.feed("\xC3");
    EXPECT_FALSE(checker.failed());
    checker.feed("\xA9 ok");
    checker.feed("fine \xE2\x28");
    EXPECT_TRUE(checker.failed());
    checker.feed("\xFF");  // a later bad byte changes nothing
    EXPECT_EQ(checker.finish(), "invalid utf-8 sequence of 1 bytes from index 1010");
}

TEST(Utf8Append, EncodesEveryLength) {
    // Values at the edges of the one- to four-byte forms: 0x7FF is the last to fit in two bytes,
    // 0x800 the first to need three.
    for (const char32_t c : {U'a', char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
                             char32_t{0xFFFD}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        // Existing content shows that append adds to the string instead of replacing it, which is
        // why decoding starts at 1.
        std::string out = "<";
        utf8::append(out, c);
        const utf8::Scalar back = utf8::decode(out, 1);
        EXPECT_TRUE(back.valid) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(back.value, c);
        // The one byte in front plus the decoded length must fill the string, so nothing extra was
        // written.
        EXPECT_EQ(back.length + 1, out.size());
    }
}

TEST(Utf8ToLower, LowersCharactersAndKeepsStrayBytes) {
    EXPECT_EQ(utf8::to_lower("XTerm-256COLOR"), "xterm-256color");
    EXPECT_EQ(utf8::to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    // The literal is split because a hex escape takes every hex digit that follows, and "B" would
    // become part of it.
    EXPECT_EQ(utf8::to_lower("A\xFF"
                             "B"),
              "a\xFF"
              "b");
    EXPECT_EQ(utf8::to_lower(""), "");
}

}  // namespace
}  // namespace larkfetch
