#pragma once
// The URL parser's error type.

#include <string>

namespace larkfetch {

// The URL parser's failure description.
struct UrlParseError {
    std::string text;
};

}  // namespace larkfetch
