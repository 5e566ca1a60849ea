// Cookies from -b: a Netscape cookies file or the text of a Cookie header. Input: the request
// address, a line "header" or "file", then the header text or the file's content.
// A header cookie goes only to https on the service host and its subdomains; a file cookie
// marked secure never goes over plain http; whatever is attached is a valid header value.

#include <unistd.h>

#include <chrono>
#include <string>

#include "cookie.hpp"
#include "fuzz_support.hpp"
#include "url/url.hpp"

namespace {

using namespace larkfetch;

bool is_service_host(std::string host) {
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return host == "archive.org" ||
           (host.size() > 12 && host.ends_with(".archive.org") && host[host.size() - 13] != '.');
}

void check_header_value(const std::string& value) {
    for (const char c : value)
        fuzz::check(c != '\r' && c != '\n' && c != '\0', "an attached cookie header is one line",
                    value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields = fuzz::split_fields(fuzz::as_text(data, size), 3);
    auto url = Url::parse(fields[0]);
    if (!url)
        url = Url::parse("https://archive.org/download/item/a.txt");
    // A fixed clock in 2024, so that expiry is deterministic.
    const WallClock clock = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'717'000'000));
    };

    if (fields[1] == "header") {
        // load_cookies takes an existing file name as a cookies file: only text that names no
        // file is read as a header here.
        const std::string value(fields[2]);
        if (value.find('\0') != std::string::npos || ::access(value.c_str(), F_OK) == 0)
            return 0;
        const auto source = load_cookies(value);
        if (!source)
            return 0;
        const auto header = attach_cookies(&*source, *url, clock);
        if (header && *header) {
            fuzz::check(url->scheme() == "https", "a header cookie goes only over https",
                        url->href());
            fuzz::check(url->host() && is_service_host(std::string(*url->host())),
                        "a header cookie goes only to the service host", url->href());
            check_header_value(**header);
        }
        return 0;
    }

    const auto cookies = parse_cookie_file(fields[2]);
    for (const auto& cookie : cookies) {
        fuzz::check(!cookie.domain.empty() && cookie.domain.front() != '.',
                    "a file cookie has a domain without leading dots", cookie.domain);
        fuzz::check(!cookie.name.empty(), "a file cookie has a name", cookie.name);
        if (cookie.secure && url->scheme() != "https")
            fuzz::check(!cookie_matches(cookie, *url, 1'717'000'000),
                        "a secure cookie never goes over plain http", url->href());
    }
    const CookieSource source{CookieSource::File{cookies}};
    if (const auto header = attach_cookies(&source, *url, clock); header && *header)
        check_header_value(**header);
    return 0;
}
