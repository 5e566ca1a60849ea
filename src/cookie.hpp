#pragma once
// Cookies given with -b/--cookies: either the text of a Cookie header or the cookies of a
// Netscape cookies file. They are chosen afresh for every request address, so a redirect to
// another host or to plain http never takes along a cookie that was not meant for it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors.hpp"

namespace larkfetch {

class Url;

struct FileCookie {
    std::optional<std::uint64_t> expires;  // seconds since 1970; none for a session cookie
    std::string domain;                    // never empty, no leading dots, ASCII lower case
    std::string path;                      // as written, possibly empty
    std::string name;                      // never empty
    std::string value;                     // as written, possibly empty
    bool include_subdomains = false;
    bool secure = false;

    friend bool operator==(const FileCookie&, const FileCookie&) = default;
};

struct CookieSource {
    // A header text, trimmed, sent as it is (only to the service host over https).
    struct Header {
        std::string text;
    };
    // The cookies of a file, in file order (possibly none).
    struct File {
        std::vector<FileCookie> cookies;
    };
    std::variant<Header, File> value;
};

// Reads the -b value: the cookies file it names, or else the header text it is. A mistyped file
// name is therefore taken as header text; it is only ever sent to the service host.
Result<CookieSource> load_cookies(std::string_view value);

// One line of a cookies file (with or without its line ending); none for a comment, a blank
// line or a line that breaks a rule of the format.
std::optional<FileCookie> parse_cookie_line(std::string_view line);
// Every usable cookie of a cookies file's text, in order.
std::vector<FileCookie> parse_cookie_file(std::string_view content);

// The wall clock; injectable so that expiry can be tested.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_wall_clock();

// The Cookie header value for a request to `url`, or none when no cookie goes with it. Fails
// when a matching cookie cannot be sent as a header value, or the clock reads before 1970.
Result<std::optional<std::string>> attach_cookies(const CookieSource* source, const Url& url,
                                                  const WallClock& clock = system_wall_clock);

// Whether one file cookie goes with a request to `url` at `now` (seconds since 1970).
bool cookie_matches(const FileCookie& cookie, const Url& url, std::uint64_t now);

}  // namespace larkfetch
