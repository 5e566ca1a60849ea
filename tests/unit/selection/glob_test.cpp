#include "selection/glob.hpp"

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(Glob, Matching) {
    const MatchCase cases[] = {
        // Stars and question marks cross "/"; the whole name must match; case counts.
        {"*.pdf", "report.pdf", true},
        {"*.pdf", "docs/annex/report.pdf", true},
        {"*.pdf", "report.PDF", false},
        {"*.PDF", "a.pdf", false},
        {"*.pdf", "report.pdf.txt", false},
        {"dir/*", "dir/sub/a.txt", true},
        {"a?c", "a/c", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c*d", "aXbXcXd", true},
        {"a*b*c*d", "aXbXcX", false},
        // "?" is one byte: a two-byte character needs two.
        {"?", "\xC3\xA9", false},
        {"??", "\xC3\xA9", true},
        {"caf\xC3\xA9.*", "caf\xC3\xA9.txt", true},
        // "**" as a whole component is recursive; elsewhere it is two stars.
        {"**", "", true},
        {"**", "a/b/c", true},
        {"**/a.txt", "a.txt", true},
        {"**/a.txt", "x/y/a.txt", true},
        {"**/a.txt", "xa.txt", false},
        {"dir/**", "dir/x", true},
        {"dir/**", "dir/x/y", true},
        {"dir/**", "dir/", true},
        {"dir/**", "dir", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "ab", false},
        {"a/**/b", "a/xb", false},
        {"a**b", "a/x/b", true},
        {"**a", "x/a", true},
        {"a/**b", "a/x/b", true},
        {"**/**", "a", true},
        // Classes: ranges, negation, literal "]" first and "-" first or last; a negated class
        // also matches "/".
        {"[abc].txt", "b.txt", true},
        {"[abc].txt", "d.txt", false},
        {"[a-c]x", "cx", true},
        {"[a-c]x", "dx", false},
        {"[!a]", "/", true},
        {"[!a]", "a", false},
        {"[^a]", "b", true},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[!]]", "x", true},
        {"[-a]", "-", true},
        {"[a-]", "-", true},
        {"[a-]", "b", false},
        {"[*?]", "*", true},
        {"[*?]", "x", false},
        {"[\xC3\xA9]", "\xC3\xA9", true},
        // A class takes a whole character, negated or not; a stray byte counts alone.
        {"[!a]", "\xC3\xA9", true},
        {"[!a][!a]", "\xC3\xA9", false},
        {"[!a]x", "\xC3\xA9x", true},
        {"[!\xC3\xA9]", "\xC3\xA8", true},
        {"[!\xC3\xA9]", "\xC3\xA9", false},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        {"[!a]", "\xFF", true},
        {"[!a]?", "\xC3\xA9", false},
        // Alternatives: an empty alternative matches nothing; commas outside are literal.
        {"{a,b}.txt", "b.txt", true},
        {"{a,b}.txt", "c.txt", false},
        {"*.{pdf,epub}", "dir/book.epub", true},
        {"x{a,}", "xa", true},
        {"x{a,}", "x", false},
        {"x{}", "x", false},
        {"a,b", "a,b", true},
        {"{**/a,b}", "x/a", true},
        {"{a/**,b}", "a/x", true},
        {"{a/**,b}", "a", false},
        {"{[,],x}", ",", true},
        // "**" inside an alternative is recursive only where it would be in the written-out
        // pattern; an escaped "," or "{" is a plain character, not the edge of an alternative.
        {"{a\\,**}", "a,xyz", true},
        {"{a\\,**}", "a,", true},
        {"{a\\,**}", "a/xyz", false},
        {"{b,a\\,**}", "a,x/y", true},
        {"{a\\{**}", "a{x", true},
        {"x{**/a,b}", "x/a", true},
        {"x{**/a,b}", "xa", false},
        {"x/{**/a,b}", "x/a", true},
        {"x/{**/a,b}", "x/y/z/a", true},
        {"x/{**,b}", "x/y/z", true},
        {"{**}", "a/b", true},
        {"**/**/b", "b", true},
        {"a/**/**/b", "a/b", true},
        {"{**/**}", "a", true},
        // Escapes make the next character literal.
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a\\?", "a?", true},
        {"\\{a,b\\}", "{a,b}", true},
        {"[{]a,b[}]", "{a,b}", true},
        {"!x", "!x", true},
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.pattern);
        ASSERT_TRUE(glob) << c.pattern << ": " << glob.error().text();
        EXPECT_EQ(glob->is_match(c.name), c.matches) << c.pattern << " vs " << c.name;
    }
}

TEST(Glob, SyntaxErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"[ab", "error parsing glob '[ab': unclosed character class; missing ']'"},
        {"[]", "error parsing glob '[]': unclosed character class; missing ']'"},
        {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
        {"a\\", "error parsing glob 'a\\': dangling '\\'"},
        {"{a,b",
         "error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape '{' "
         "with '[{]'?)"},
        {"a}",
         "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape '}' with "
         "'[}]'?)"},
        {"{a,{b,c}}", "error parsing glob '{a,{b,c}}': nested alternate groups are not allowed"},
    };
    for (const auto& [pattern, text] : cases) {
        auto glob = Glob::compile(pattern);
        ASSERT_FALSE(glob) << pattern;
        EXPECT_EQ(glob.error().text(), text);
    }
}

TEST(Glob, ManyStarsStayCheap) {
    // Backtracking without memory would take exponential time here.
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "*a";
    pattern += "b";
    auto glob = Glob::compile(pattern);
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->is_match(std::string(200, 'a')));
    EXPECT_TRUE(glob->is_match(std::string(200, 'a') + "b"));
}

TEST(GlobSet, MatchesWhenAnyGlobMatches) {
    std::vector<Glob> globs;
    for (const char* p : {"*.pdf", "docs/**"})
        globs.push_back(*Glob::compile(p));
    const GlobSet set(std::move(globs));
    EXPECT_TRUE(set.is_match("a.pdf"));
    EXPECT_TRUE(set.is_match("docs/a.txt"));
    EXPECT_FALSE(set.is_match("a.txt"));
    EXPECT_FALSE(GlobSet({}).is_match("a"));
}

}  // namespace
}  // namespace larkfetch
