#pragma once
// Glob patterns for the -f/--filter option, matched against the UTF-8 bytes of a file name.
//
// Dialect: "?" one byte, "*" any run of bytes ("/" included), "[...]" a class matching one
// whole character ("[!...]" or "[^...]" negated, ranges with "-", "]" first and "-" first or
// last are literal), "{a,b}"
// alternatives (an empty alternative matches nothing; groups do not nest), "\" makes the next
// character literal. "**" is recursive only as a whole path component: alone it matches every
// name, "**/x" also matches "x", "d/**" matches everything below d, "a/**/b" matches a/b and
// anything between; elsewhere it is two single stars. Matching is case-sensitive and covers
// the whole name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace larkfetch {

// A pattern the compiler refused: the pattern and what is wrong with it.
struct GlobError {
    std::string glob;
    std::string description;

    // "error parsing glob '{}': {}"
    std::string text() const;
};

class Glob {
  public:
    static Expected<Glob, GlobError> compile(std::string_view pattern);

    bool is_match(std::string_view name) const;

  private:
    enum class Op : std::uint8_t { Byte, AnyByte, Class, Split, Jump, Fail, Match };
    struct Inst {
        Op op;
        std::uint8_t byte = 0;
        std::uint32_t x = 0, y = 0;  // Split: both targets; Jump: x; Class: x is the class
    };
    struct Class {
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
        bool contains(char32_t c) const;
    };

    std::vector<Inst> program_;
    std::vector<Class> classes_;

    friend class GlobCompiler;
};

// A set of globs that answers whether a name matches at least one of them.
class GlobSet {
  public:
    explicit GlobSet(std::vector<Glob> globs) : globs_(std::move(globs)) {}
    bool is_match(std::string_view name) const;
    std::size_t size() const { return globs_.size(); }

  private:
    std::vector<Glob> globs_;
};

}  // namespace larkfetch
