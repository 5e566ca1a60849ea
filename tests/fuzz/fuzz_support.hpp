#pragma once
// What every fuzz target shares: the input as text, splitting it into fields, and the check
// that turns a broken property into a finding (libFuzzer keeps the input that aborted).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace larkfetch::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first `count - 1` line feeds; the last field holds the rest (line feeds
// included). Missing fields are empty.
inline std::vector<std::string_view> split_fields(std::string_view text, std::size_t count) {
    std::vector<std::string_view> fields;
    while (fields.size() + 1 < count) {
        const auto end = text.find('\n');
        fields.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    fields.push_back(text);
    return fields;
}

// Aborts with the broken property and the value it was broken by.
inline void check(bool holds, const char* property, std::string_view detail = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "property broken: %s\n  [%.*s]\n", property,
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

}  // namespace larkfetch::fuzz
