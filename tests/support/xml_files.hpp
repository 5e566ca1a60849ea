#pragma once
// File records made from bare names, and their names back, for the selection tests.

#include <initializer_list>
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

inline std::vector<std::string> names_of(const std::vector<XmlFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.name);
    return out;
}

}  // namespace larkfetch::testing
