/*
 * Compiles a glob into a small instruction program and runs that program against names. The
 * pattern is read once into tokens, which lets a "**" replace the "/" token before it; the tokens
 * are then turned into instructions whose jumps are indexes into the program. Matching follows one
 * path at a time and keeps untried branches on a stack. Literals and wildcards work on bytes and
 * classes on whole characters, so parser and matcher share one character decoder to agree on
 * malformed UTF-8.
 */
#include "selection/glob.hpp"

#include <optional>

#include <fmt/format.h>

#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kGlobErrorText = "error parsing glob '{}': {}";
constexpr std::string_view kUnclosedClass = "unclosed character class; missing ']'";
constexpr std::string_view kInvalidRange = "invalid range; '{}' > '{}'";
// The texts with bare braces reach fmt only as an argument, never as the format string, so their
// braces are not read as placeholders.
constexpr std::string_view kUnopenedAlternates =
    "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
constexpr std::string_view kUnclosedAlternates =
    "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
constexpr std::string_view kNestedAlternates = "nested alternate groups are not allowed";
constexpr std::string_view kDanglingEscape = "dangling '\\'";

// A byte that is not part of well-formed UTF-8 stands for itself in a value no character has,
// so that it matches only the same stray byte.
char32_t stray_byte(unsigned char b) {
    return 0xDC00 + b;
}

// The character at text[i], advancing i past it.
char32_t next_char(std::string_view text, std::size_t& i) {
    // Both callers check that i is inside the text before they call.
    const utf8::Scalar c = utf8::decode(text, i);
    const std::size_t start = i;
    i += c.length;
    return c.valid ? c.value : stray_byte(static_cast<unsigned char>(text[start]));
}

std::string char_text(char32_t c) {
    // These values come from stray_byte and are surrogates, which UTF-8 cannot encode, so the byte
    // is shown in hex: 0xDCFF becomes "\xff".
    if (c >= 0xDC80 && c <= 0xDCFF)
        return fmt::format("\\x{:02x}", static_cast<unsigned>(c - 0xDC00));
    std::string out;
    utf8::append(out, c);
    return out;
}

}  // namespace

std::string GlobError::text() const {
    return fmt::format(kGlobErrorText, glob, description);
}

// Parses a pattern into tokens, then emits them as a small backtracking program.
class GlobCompiler {
  public:
    explicit GlobCompiler(std::string_view pattern) : pattern_(pattern) {}

    // Works once per object: parsing uses up the pattern, the classes are moved out, and program_
    // points into the local result. Match goes in last, so a path reaches it only after passing
    // every token. For example, "a?" becomes Byte a, AnyByte, Match.
    Expected<Glob, GlobError> compile() {
        if (auto error = parse())
            return unexpected(GlobError{std::string(pattern_), std::move(*error)});
        Glob glob;
        program_ = &glob.program_;
        emit(top_);
        push({Glob::Op::Match});
        glob.classes_ = std::move(parsed_classes_);
        return glob;
    }

  private:
    enum class Kind {
        Literal,
        AnyByte,
        ZeroOrMore,
        RecursivePrefix,      // "**/" at the start: no or any leading directories
        RecursiveSuffix,      // "/**" at the end: "/" and anything after it
        RecursiveZeroOrMore,  // "/**/": one "/" or any directories between
        Class,
        Alternates,
    };
    // Only the field that belongs to the kind has a meaning: byte for Literal, class_index for
    // Class, branches for Alternates. The constructor is implicit so that a braced kind can be
    // pushed as a token.
    struct Token {
        Token(Kind k) : kind(k) {}
        Kind kind;
        unsigned char byte = 0;
        std::uint32_t class_index = 0;
        std::vector<std::vector<Token>> branches;
    };

    bool in_alternates() const { return alternates_.has_value(); }
    // Where the next token goes: the newest alternative of an open group, otherwise the top level.
    // Fetch it again after a "," or a brace, since these change which list is meant.
    std::vector<Token>& branch() { return in_alternates() ? alternates_->back() : top_; }

    std::optional<char> peek() const {
        if (pos_ < pattern_.size())
            return pattern_[pos_];
        return std::nullopt;
    }
    std::optional<char> bump() {
        if (pos_ >= pattern_.size())
            return std::nullopt;
        return pattern_[pos_++];
    }

    // Returns the description of the first error, or nothing on success. The caller adds the
    // pattern to it.
    std::optional<std::string> parse() {
        while (const auto c = bump()) {
            std::optional<std::string> error;
            switch (*c) {
                case '?':
                    branch().push_back({Kind::AnyByte});
                    break;
                case '*':
                    parse_star();
                    break;
                case '[':
                    error = parse_class();
                    break;
                case '{':
                    if (in_alternates())
                        return std::string(kNestedAlternates);
                    // A group opens with one empty alternative and each "," adds another, so
                    // "{a,b}" has two and "{}" has one empty one.
                    alternates_.emplace(1);
                    break;
                case '}': {
                    if (!in_alternates())
                        return std::string(kUnopenedAlternates);
                    // The finished group is pushed to top_ directly. Groups do not nest, so that
                    // is where it belongs, and the reset sends the tokens that follow there too.
                    Token t{Kind::Alternates};
                    t.branches = std::move(*alternates_);
                    alternates_.reset();
                    top_.push_back(std::move(t));
                    break;
                }
                case ',':
                    if (in_alternates())
                        alternates_->emplace_back();
                    else
                        push_literal(',');
                    break;
                case '\\': {
                    // Only one byte is taken. For an escaped multi-byte character the remaining
                    // bytes are 0x80 or above, match no case here and follow as literals, so the
                    // character still matches itself.
                    const auto next = bump();
                    if (!next)
                        return std::string(kDanglingEscape);
                    push_literal(*next);
                    break;
                }
                default:
                    push_literal(*c);
            }
            if (error)
                return error;
        }
        if (in_alternates())
            return std::string(kUnclosedAlternates);
        return std::nullopt;
    }

    void push_literal(char c) {
        Token t{Kind::Literal};
        t.byte = static_cast<unsigned char>(c);
        branch().push_back(std::move(t));
    }

    void push_two_stars() {
        branch().push_back({Kind::ZeroOrMore});
        branch().push_back({Kind::ZeroOrMore});
    }

    // Whether a token would start a path component: at the start of the pattern or after a
    // "/" (recursive tokens end in one). An alternative starts where its group starts.
    bool at_component_start() {
        const std::vector<Token>& tokens = branch().empty() ? top_ : branch();
        if (tokens.empty())
            return true;
        const Token& last = tokens.back();
        return (last.kind == Kind::Literal && last.byte == '/') ||
               last.kind == Kind::RecursivePrefix || last.kind == Kind::RecursiveZeroOrMore;
    }

    // A second star makes a recursive wildcard only where "**" stands as a whole path
    // component; anywhere else it is two single stars. An escaped "," or "{" is a plain
    // character, never the edge of an alternative.
    void parse_star() {
        if (peek() != '*') {
            branch().push_back({Kind::ZeroOrMore});
            return;
        }
        bump();
        const bool ends_component =
            !peek() || *peek() == '/' || (in_alternates() && (*peek() == ',' || *peek() == '}'));
        if (!at_component_start() || !ends_component) {
            push_two_stars();
            return;
        }
        const bool slash_follows = peek() == '/';
        if (slash_follows)
            bump();
        if (branch().empty()) {
            // "**/" at the start: no or any leading directories; "**" alone: anything.
            branch().push_back({slash_follows ? Kind::RecursivePrefix : Kind::ZeroOrMore});
            return;
        }
        // The recursive token stands for the "/" before it as well.
        const Kind last = branch().back().kind;
        branch().pop_back();
        if (last == Kind::RecursivePrefix)
            branch().push_back({slash_follows ? Kind::RecursivePrefix : Kind::ZeroOrMore});
        else
            branch().push_back({slash_follows ? Kind::RecursiveZeroOrMore : Kind::RecursiveSuffix});
    }

    // Starts just after the "[" and consumes everything through the closing "]". The class is
    // stored in parsed_classes_ and the token keeps its index.
    std::optional<std::string> parse_class() {
        Glob::Class cls;
        if (peek() == '!' || peek() == '^') {
            bump();
            cls.negated = true;
        }
        // first makes a leading "]" or "-" an ordinary member, so "[]a]" holds "]" and "a".
        // in_range means a "-" is waiting for its upper end: in "[a-c]", "a" adds the range a to
        // a, "-" sets the flag and "c" stretches the range to a to c.
        bool first = true, in_range = false;
        while (true) {
            if (pos_ >= pattern_.size())
                return std::string(kUnclosedClass);
            const char32_t c = next_char(pattern_, pos_);
            if (c == ']' && !first)
                break;
            if (c == '-' && !first) {
                // A second "-" is itself the upper end: "[+--]" covers "+" to "-".
                if (in_range) {
                    if (auto e = extend_range(cls, '-'))
                        return e;
                    in_range = false;
                } else {
                    in_range = true;
                }
            } else if (in_range) {
                if (auto e = extend_range(cls, c))
                    return e;
                in_range = false;
            } else {
                cls.ranges.emplace_back(c, c);
            }
            first = false;
        }
        // A "-" right before the "]" never got an upper end, so it stands for itself: "[a-]" holds
        // "a" and "-".
        if (in_range)
            cls.ranges.emplace_back('-', '-');
        Token t{Kind::Class};
        t.class_index = static_cast<std::uint32_t>(parsed_classes_.size());
        parsed_classes_.push_back(std::move(cls));
        branch().push_back(std::move(t));
        return std::nullopt;
    }

    // Stretches the newest range up to end. There is one to stretch, because a "-" opens a range
    // only after the first character, which adds a range whatever it is. Equal ends are fine;
    // "[c-a]" is an error.
    static std::optional<std::string> extend_range(Glob::Class& cls, char32_t end) {
        auto& r = cls.ranges.back();
        r.second = end;
        if (r.second < r.first)
            return fmt::format(kInvalidRange, char_text(r.first), char_text(r.second));
        return std::nullopt;
    }

    // --- emitting -----------------------------------------------------------------------

    std::uint32_t here() const { return static_cast<std::uint32_t>(program_->size()); }
    void push(Glob::Inst inst) { program_->push_back(inst); }
    void push_byte(unsigned char b) { push({Glob::Op::Byte, b}); }

    // A loop of three instructions. Emitted at 5, it is Split to 6 or 8, AnyByte, Jump to 5, and
    // whatever comes next starts at 8. It tries the longest run first, which affects the speed but
    // not the answer.
    void emit_any_run() {
        const std::uint32_t loop = here();
        push({Glob::Op::Split, 0, loop + 1, loop + 3});
        push({Glob::Op::AnyByte});
        push({Glob::Op::Jump, 0, loop});
    }

    // Either nothing, or any run of bytes ending in "/".
    void emit_optional_directories() {
        // The split is kept as an index and filled in later, because pushing instructions can move
        // the program in memory and leave a reference dangling.
        const std::uint32_t split = here();
        push({Glob::Op::Split});
        (*program_)[split].x = here();
        emit_any_run();
        push_byte('/');
        (*program_)[split].y = here();
    }

    void emit(const std::vector<Token>& tokens) {
        for (const Token& t : tokens) {
            switch (t.kind) {
                case Kind::Literal:
                    push_byte(t.byte);
                    break;
                case Kind::AnyByte:
                    push({Glob::Op::AnyByte});
                    break;
                case Kind::ZeroOrMore:
                    emit_any_run();
                    break;
                case Kind::RecursivePrefix:
                    emit_optional_directories();
                    break;
                case Kind::RecursiveSuffix:
                    push_byte('/');
                    emit_any_run();
                    break;
                case Kind::RecursiveZeroOrMore:
                    push_byte('/');
                    emit_optional_directories();
                    break;
                case Kind::Class:
                    push({Glob::Op::Class, 0, t.class_index});
                    break;
                case Kind::Alternates:
                    emit_alternates(t.branches);
                    break;
            }
        }
    }

    // Each non-empty branch is tried in turn; a group without one matches nothing.
    void emit_alternates(const std::vector<std::vector<Token>>& branches) {
        std::vector<const std::vector<Token>*> live;
        for (const auto& b : branches)
            if (!b.empty())
                live.push_back(&b);
        if (live.empty()) {
            // Without this instruction the group would vanish from the program and "a{}" would
            // match "a".
            push({Glob::Op::Fail});
            return;
        }
        // Each alternative but the last gets a split before it and a jump after it. "{a,b}" at 0
        // becomes Split to 1 or 3, Byte a, Jump to 4, Byte b. The jump targets are known only once
        // the last alternative is out, so they are filled in at the end.
        std::vector<std::uint32_t> jumps_to_end;
        for (std::size_t i = 0; i < live.size(); ++i) {
            const bool last = i + 1 == live.size();
            std::uint32_t split = 0;
            if (!last) {
                split = here();
                push({Glob::Op::Split, 0, split + 1});
            }
            emit(*live[i]);
            if (!last) {
                jumps_to_end.push_back(here());
                push({Glob::Op::Jump});
                (*program_)[split].y = here();
            }
        }
        for (const std::uint32_t j : jumps_to_end)
            (*program_)[j].x = here();
    }

    std::string_view pattern_;
    std::size_t pos_ = 0;
    std::vector<Token> top_;
    // Holds a value exactly while a group is open, from its "{" to its "}".
    std::optional<std::vector<std::vector<Token>>> alternates_;
    std::vector<Glob::Class> parsed_classes_;
    std::vector<Glob::Inst>* program_ = nullptr;
};

Expected<Glob, GlobError> Glob::compile(std::string_view pattern) {
    return GlobCompiler(pattern).compile();
}

// Both ends of a range count as inside. Negation is ignored here and applied by the matcher.
bool Glob::Class::contains(char32_t c) const {
    for (const auto& [lo, hi] : ranges)
        if (c >= lo && c <= hi)
            return true;
    return false;
}

// A depth-first walk over (instruction, position) pairs, each visited once, so a pattern with
// many stars costs at most program size times name length steps.
bool Glob::is_match(std::string_view name) const {
    // One more than the length, because a position may also be the end of the name. With the name
    // "ab" the width is 3, so instruction 2 at position 1 has key 7.
    const std::size_t width = name.size() + 1;
    std::vector<bool> seen(program_.size() * width, false);
    std::vector<std::pair<std::uint32_t, std::size_t>> stack{{0, 0}};
    while (!stack.empty()) {
        auto [pc, pos] = stack.back();
        stack.pop_back();
        while (true) {
            const std::size_t key = pc * width + pos;
            if (seen[key])
                break;
            seen[key] = true;
            const Inst& inst = program_[pc];
            // Reaching Match before the end of the name ends only this path, since the whole name
            // must be covered. Paths still on the stack may succeed.
            if (inst.op == Op::Match) {
                if (pos == name.size())
                    return true;
                break;
            }
            if (inst.op == Op::Fail)
                break;
            if (inst.op == Op::Jump) {
                pc = inst.x;
                continue;
            }
            // Follows the first target now and saves the second with the current position, to be
            // resumed when this path dies.
            if (inst.op == Op::Split) {
                stack.emplace_back(inst.y, pos);
                pc = inst.x;
                continue;
            }
            // The instructions below all consume input, so a path at the end of the name stops
            // here. Match, Jump and Split must be handled earlier, as they are valid at that
            // position.
            if (pos == name.size())
                break;
            if (inst.op == Op::Byte) {
                if (static_cast<unsigned char>(name[pos]) != inst.byte)
                    break;
                ++pos;
            } else if (inst.op == Op::AnyByte) {
                ++pos;
            } else {  // Class
                // A class, negated or not, takes a whole character (a stray byte alone).
                const Class& cls = classes_[inst.x];
                std::size_t next = pos;
                // Equality means failure: a member of a negated class or a non-member of a plain
                // one. "[!a]" on "a" compares true with true and stops.
                if (cls.contains(next_char(name, next)) == cls.negated)
                    break;
                pos = next;
            }
            ++pc;
        }
    }
    return false;
}

// An empty set matches no name.
bool GlobSet::is_match(std::string_view name) const {
    for (const Glob& g : globs_)
        if (g.is_match(name))
            return true;
    return false;
}

}  // namespace larkfetch
