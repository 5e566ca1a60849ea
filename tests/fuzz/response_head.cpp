// The header lines of an answer, as the transport hands them over one at a time. A completed
// head has a final status, fields without surrounding blanks, and lookups that agree with the
// fields in wire order.

#include "net/response_head.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace larkfetch;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

void check_head(const ResponseHead& head) {
    fuzz::check(head.status >= 200, "a completed head has a final status");
    for (const HttpHeader& field : head.headers.entries()) {
        for (const std::string* text : {&field.name, &field.value})
            fuzz::check(text->empty() || (!is_blank(text->front()) && !is_blank(text->back())),
                        "a field has no surrounding blanks", *text);
        const auto first = head.headers.get(field.name);
        fuzz::check(first.has_value(), "every field can be looked up", field.name);
        const auto all = head.headers.get_all(field.name);
        fuzz::check(!all.empty() && all.front() == *first, "the first value comes first",
                    field.name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    ResponseHeadReader reader;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end == std::string_view::npos ? end : end + 1);
        text.remove_prefix(line.size());
        if (const auto head = reader.take_line(line))
            check_head(*head);
    }
    return 0;
}
