/*
 * Raw header lines go one at a time into a ResponseHeadReader, and the first completed head is
 * compared with the expected status, fields and line count. The `read` helper drives the reader
 * and turns its result into plain pairs, so each table row can spell out the whole outcome. A
 * second test works on HttpHeaders directly and covers lookup by name when a field is repeated or
 * differs in case.
 */
#include "net/response_head.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace larkfetch {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Head {
    std::uint16_t status;
    Fields fields;
    std::size_t lines_taken;  // the line that completed the head, counted from 1
};

// Feeds the lines one by one and stops at the first head.
std::optional<Head> read(const std::vector<std::string>& lines) {
    // One reader takes all the lines of a case, so whatever it keeps after a dropped 1xx block is
    // carried into the block that follows.
    ResponseHeadReader reader;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto head = reader.take_line(lines[i])) {
            // Entries are copied into pairs of strings in their stored order, so a comparison with
            // the expected list also checks order and duplicates.
            Fields fields;
            for (const auto& h : head->headers.entries())
                fields.emplace_back(h.name, h.value);
            return Head{head->status, std::move(fields), i + 1};
        }
    }
    // The lines ran out before any of them completed a head.
    return std::nullopt;
}

TEST(ResponseHeadReaderTest, HeadsFromLines) {
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        // Empty when the lines must not yield a head at all.
        std::optional<Head> want;
    } cases[] = {
        {"plain block",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "X-A:b\r\n", "\r\n"},
         Head{200, {{"Content-Length", "5"}, {"X-A", "b"}}, 4}},
        {"bare line feeds and no reason phrase",
         {"HTTP/1.1 404\n", "a: 1\n", "\n"},
         Head{404, {{"a", "1"}}, 3}},
        {"a continuation with no field before it is dropped",
         {"HTTP/1.1 200 OK\r\n", " \tX-A: 1\r\n", "\r\n"},
         Head{200, {}, 3}},
        {"blanks around names and values are trimmed, inner ones and raw bytes kept",
         {"HTTP/1.1 200 OK\r\n", "X-Raw \t:  caf\xc3\xa9  x \t\r\n", "Empty:\r\n", "\r\n"},
         Head{200, {{"X-Raw", "caf\xc3\xa9  x"}, {"Empty", ""}}, 4}},
        {"informational blocks are dropped whole",
         {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n",
          "Link: </a>\r\n", "\r\n", "HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n"},
         Head{302, {{"Location", "/b"}}, 9}},
        {"a folded line joins the field before it",
         {"HTTP/1.1 200 OK\r\n", "X-Long: a\r\n", "   b  \r\n", "\tc\r\n", "\r\n"},
         Head{200, {{"X-Long", "a b c"}}, 5}},
        {"a fold onto an empty value, or of blanks only, adds no blank",
         {"HTTP/1.1 200 OK\r\n", "X-Empty:\r\n", "\tv\r\n", "X-A: a\r\n", " \t \r\n", "\r\n"},
         Head{200, {{"X-Empty", "v"}, {"X-A", "a"}}, 6}},
        {"a line without a colon is passed over",
         {"HTTP/1.1 200 OK\r\n", "garbage\r\n", "A: 1\r\n", "\r\n"},
         Head{200, {{"A", "1"}}, 4}},
        {"the same field twice stays twice, in order",
         {"HTTP/1.1 200 OK\r\n", "Set: 1\r\n", "set: 2\r\n", "\r\n"},
         Head{200, {{"Set", "1"}, {"set", "2"}}, 4}},
        {"a colon inside the value stays",
         {"HTTP/1.1 301 Moved\r\n", "Location: https://a.example:8443/x\r\n", "\r\n"},
         Head{301, {{"Location", "https://a.example:8443/x"}}, 3}},
        {"HTTP/2 status line", {"HTTP/2 204\r\n", "\r\n"}, Head{204, {}, 2}},
        {"informational only: no head", {"HTTP/1.1 100 Continue\r\n", "\r\n"}, std::nullopt},
        {"no blank line yet: no head", {"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}, std::nullopt},
        {"fields without a status line", {"A: 1\r\n", "\r\n"}, std::nullopt},
        {"a status that is not three digits",
         {"HTTP/1.1 2x0 OK\r\n", "\r\n", "HTTP/1.1 2000 OK\r\n", "\r\n", "HTTP/1.1\r\n", "\r\n"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = read(c.lines);
        // Presence is compared first and stops the test on a mismatch. Past the `continue` below,
        // both optionals therefore hold a value.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (!got)
            continue;
        EXPECT_EQ(got->status, c.want->status) << c.what;
        EXPECT_EQ(got->fields, c.want->fields) << c.what;
        EXPECT_EQ(got->lines_taken, c.want->lines_taken) << c.what;
    }
}

// With a repeated field, get gives the first value appended, "5", while get_all gives "5" and "6"
// in order of appending. The stored spelling differs between the two, and both still match.
TEST(HttpHeadersTest, NamesCompareWithoutAsciiCase) {
    HttpHeaders h;
    h.append("Retry-After", "5");
    h.append("retry-after", "6");
    h.append("X-K", "1");
    EXPECT_EQ(h.get("RETRY-AFTER"), "5");
    EXPECT_EQ(h.get_all("Retry-after"), (std::vector<std::string_view>{"5", "6"}));
    EXPECT_EQ(h.get("X-\xe2\x84\xaa"), std::nullopt);  // the Kelvin sign is not a "K"
    EXPECT_EQ(h.get("Missing"), std::nullopt);
}

}  // namespace
}  // namespace larkfetch
