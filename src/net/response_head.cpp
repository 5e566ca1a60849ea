/*
 * Collects header lines, fed one at a time, into a ResponseHead whose fields can be looked up by
 * name. The state between calls is the status and the fields of the block being read: a status
 * line resets both, field and continuation lines add to the fields, and a blank line either drops
 * the block or hands it out. Lines must come in wire order, since a continuation attaches to the
 * field pushed last.
 */
#include "net/response_head.hpp"

#include <utility>

#include "utils/ascii.hpp"
#include "utils/text.hpp"

namespace larkfetch {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "HTTP/1.1 200 OK" gives 200; a status line without three digits after its first space
// gives none, so that its block never counts as the final one.
std::optional<std::uint16_t> status_code(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    // The fourth character is taken along to check where the number ends: "HTTP/1.1 200" and
    // "HTTP/1.1 200 OK" both give 200, while "HTTP/1.1 2000" gives none.
    const auto digits = line.substr(space + 1, 4);
    if (digits.size() < 3 || !is_digit(digits[0]) || !is_digit(digits[1]) || !is_digit(digits[2]) ||
        (digits.size() == 4 && digits[3] != ' '))
        return std::nullopt;
    return static_cast<std::uint16_t>((digits[0] - '0') * 100 + (digits[1] - '0') * 10 +
                                      (digits[2] - '0'));
}

}  // namespace

void HttpHeaders::append(std::string name, std::string value) {
    entries_.push_back({std::move(name), std::move(value)});
}

// The view points into the stored entry, so it must not be used after a later append, which may
// move the entries.
std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
    for (const auto& h : entries_)
        if (ascii_iequals(h.name, name))
            return std::string_view(h.value);
    return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& h : entries_)
        if (ascii_iequals(h.name, name))
            out.emplace_back(h.value);
    return out;
}

std::optional<ResponseHead> ResponseHeadReader::take_line(std::string_view line) {
    // Both break characters go, so the "\r\n" that ends a block becomes the empty line tested
    // below.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        fields_.clear();
        status_ = status_code(line);
        return std::nullopt;
    }
    if (line.empty()) {
        // A block without a readable status is dropped like a 1xx one: after 103 the reader waits
        // for the next status line, after 200 it gives the head.
        if (!status_ || *status_ < 200) {
            status_.reset();
            fields_.clear();
            return std::nullopt;
        }
        ResponseHead head{*status_, {}};
        for (auto& f : fields_)
            head.headers.append(std::move(f.name), std::move(f.value));
        status_.reset();
        fields_.clear();
        return head;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // The one joining blank goes only between two texts: a value never starts or ends
        // with a blank.
        const auto more = trim_ascii(line, " \t");
        if (!fields_.empty() && !more.empty()) {
            std::string& value = fields_.back().value;
            if (!value.empty())
                value += ' ';
            value += more;
        }
        return std::nullopt;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    fields_.push_back({std::string(trim_ascii(line.substr(0, colon), " \t")),
                       std::string(trim_ascii(line.substr(colon + 1), " \t"))});
    return std::nullopt;
}

}  // namespace larkfetch
