#pragma once
// File records made from names (and sizes), and their names back, for the tests.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "archive_metadata.hpp"

namespace larkfetch::testing {

inline std::vector<XmlFile> files_named(std::initializer_list<const char*> names) {
    std::vector<XmlFile> out;
    for (const char* n : names)
        out.push_back(XmlFile{n, {}, {}, {}, false});
    return out;
}

// One record with a size (or none) and, with `is_private`, a private value of "true".
inline XmlFile sized_file(std::string name, std::optional<std::uint64_t> size,
                          bool is_private = false) {
    XmlFile f{std::move(name), size, {}, {}, false};
    if (is_private)
        f.private_ = "true";
    return f;
}

inline std::vector<std::string> names_of(const std::vector<XmlFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.name);
    return out;
}

}  // namespace larkfetch::testing
