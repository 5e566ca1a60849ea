#pragma once
// A URL that a test writes out as text. A text that does not parse fails the test and gives an
// empty URL, so the test goes on to report what else is wrong.

#include <string_view>

#include <gtest/gtest.h>

#include "url/url.hpp"

namespace larkfetch::testing {

inline Url parsed_url(std::string_view text) {
    auto url = Url::parse(text);
    EXPECT_TRUE(url) << text;
    return url ? std::move(*url) : Url{};
}

}  // namespace larkfetch::testing
