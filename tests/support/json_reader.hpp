/*
 * Turns JSON text into a tree of owned values in a single recursive-descent pass. One cursor is
 * shared by the parsing methods: a value's first character picks the branch, and objects and
 * arrays recurse for their contents. Text inside strings is decoded to UTF-8 on the way. Callers
 * then walk the tree by kind checks, typed accessors and member lookup.
 */
#pragma once
// A tiny JSON reader for test tables (conformance data). Not for production input: it throws
// std::runtime_error on malformed text.

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace larkfetch::test {

// Declared ahead because the containers below hold values of this type, which in turn holds those
// containers; std::vector accepts an element type that is still incomplete here.
struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// One JSON value of any kind; a default-constructed one is null, the variant's first alternative.
struct JsonValue {
    std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> v;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
    bool is_string() const { return std::holds_alternative<std::string>(v); }
    bool is_object() const { return std::holds_alternative<JsonObject>(v); }
    // Needs a string value: std::get throws std::bad_variant_access for any other kind, as array()
    // does for non-arrays.
    const std::string& str() const { return std::get<std::string>(v); }
    const JsonArray& array() const { return std::get<JsonArray>(v); }
    // The member `key`, or nullptr when the value is not an object or lacks it.
    const JsonValue* find(std::string_view key) const {
        if (const auto* obj = std::get_if<JsonObject>(&v)) {
            // Members keep their text order and duplicates are not merged, so the first of two
            // equal keys wins.
            for (const auto& [k, value] : *obj) {
                if (k == key) {
                    return &value;
                }
            }
        }
        return nullptr;
    }
    // False also when the member is missing, is not a boolean, or this value is not an object.
    bool is_true(std::string_view key) const {
        const JsonValue* m = find(key);
        return m && std::holds_alternative<bool>(m->v) && std::get<bool>(m->v);
    }
};

// Holds only a view, so the text must outlive the reader; the values it returns own their strings.
class JsonReader {
  public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    JsonValue read_document() {
        JsonValue value = read_value();
        skip_ws();
        // Only whitespace may follow the value: `{} x` fails here.
        if (p_ != s_.size()) {
            error("trailing text");
        }
        return value;
    }

  private:
    std::string_view s_;
    // Offset of the next unread byte; it never passes the end of the text, which the substr calls
    // rely on.
    std::size_t p_ = 0;

    [[noreturn]] void error(const char* what) const {
        throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(p_));
    }
    void skip_ws() {
        while (p_ < s_.size() &&
               (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) {
            ++p_;
        }
    }
    // Skips whitespace but leaves the character found unread, so callers may advance by one
    // without another bounds check.
    char peek() {
        skip_ws();
        if (p_ >= s_.size()) {
            error("unexpected end");
        }
        return s_[p_];
    }
    void expect(char c) {
        if (peek() != c) {
            error("unexpected character");
        }
        ++p_;
    }
    // Matches a prefix and moves only on success. `nullx` therefore passes here as null, and the
    // leftover `x` is rejected by whoever reads next.
    bool literal(std::string_view word) {
        if (s_.substr(p_, word.size()) == word) {
            p_ += word.size();
            return true;
        }
        return false;
    }

    JsonValue read_value() {
        char c = peek();
        if (c == '{') {
            return read_object();
        }
        if (c == '[') {
            return read_array();
        }
        if (c == '"') {
            return JsonValue{read_string()};
        }
        if (literal("null")) {
            return JsonValue{nullptr};
        }
        if (literal("true")) {
            return JsonValue{true};
        }
        if (literal("false")) {
            return JsonValue{false};
        }
        // Anything else must be a number: the longest run of number characters goes to std::stod,
        // so `1.5e3` gives 1500. Integers beyond 2^53 may lose precision in the double.
        std::size_t start = p_;
        while (p_ < s_.size() &&
               std::string_view("+-0123456789.eE").find(s_[p_]) != std::string_view::npos) {
            ++p_;
        }
        if (start == p_) {
            error("unexpected character");
        }
        return JsonValue{std::stod(std::string(s_.substr(start, p_ - start)))};
    }

    JsonValue read_object() {
        expect('{');
        JsonObject obj;
        if (peek() == '}') {
            ++p_;
            return JsonValue{std::move(obj)};
        }
        while (true) {
            // Checked after each comma too, so a trailing comma before `}` is an error.
            if (peek() != '"') {
                error("expected a member name");
            }
            std::string key = read_string();
            expect(':');
            obj.emplace_back(std::move(key), read_value());
            if (peek() == ',') {
                ++p_;
                continue;
            }
            expect('}');
            return JsonValue{std::move(obj)};
        }
    }

    JsonValue read_array() {
        expect('[');
        JsonArray arr;
        if (peek() == ']') {
            ++p_;
            return JsonValue{std::move(arr)};
        }
        while (true) {
            // After a comma a value is required; in `[1,]` the `]` matches no branch of read_value
            // and throws.
            arr.push_back(read_value());
            if (peek() == ',') {
                ++p_;
                continue;
            }
            expect(']');
            return JsonValue{std::move(arr)};
        }
    }

    std::uint32_t read_hex4() {
        if (p_ + 4 > s_.size()) {
            error("short \\u escape");
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[p_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                // Each digit fills the low four bits freed by the shift: `00e9` ends as 0xE9.
                v |= static_cast<std::uint32_t>(c - '0');
            } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
                v |= static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
            } else {
                error("bad \\u escape");
            }
        }
        return v;
    }

    // Leading byte first, then six bits per continuation byte: U+00E9 becomes C3 A9. The caller
    // has already replaced surrogates, so none is encoded here.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Lone surrogates become U+FFFD, as they do when a browser turns a JavaScript string
    // into the scalar values a URL parser sees.
    std::string read_string() {
        expect('"');
        std::string out;
        while (true) {
            if (p_ >= s_.size()) {
                error("unterminated string");
            }
            char c = s_[p_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                // Unescaped bytes are copied unchanged, which carries raw UTF-8 and spaces
                // through.
                out += c;
                continue;
            }
            if (p_ >= s_.size()) {
                error("unterminated escape");
            }
            char e = s_[p_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t cp = read_hex4();
                    // A high surrogate counts only together with a low one in the escape right
                    // after it.
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_, 2) == "\\u") {
                        std::size_t save = p_;
                        p_ += 2;
                        std::uint32_t low = read_hex4();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            p_ = save;
                            cp = 0xFFFD;
                        }
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        cp = 0xFFFD;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    error("bad escape");
            }
        }
    }
};

inline JsonValue read_json_file(const std::string& path) {
    // Binary mode keeps the offsets in error messages equal to byte positions in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // The temporary string lives until the end of this statement, long enough for the reader's
    // view of it. An empty file throws "unexpected end".
    return JsonReader(ss.str()).read_document();
}

}  // namespace larkfetch::test
