/*
 * Loads the cookies the user gave and decides, request by request, which of them go out.
 * load_cookies turns the option's value into a CookieSource, either parsed file cookies or one
 * header text. attach_cookies takes that source, the request's URL and a clock, and gives the
 * header value, nothing, or an error. File cookies are tested one by one with cookie_matches,
 * while header text is held to the rule in header_goes_to. No state is kept between calls, so a
 * redirect is judged by calling attach_cookies again with the new address.
 */
#include "cookie.hpp"
#include "utils/ascii.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/read_file.hpp"
#include "url/ip_address.hpp"
#include "url/url.hpp"
#include "utils/config.hpp"
#include "utils/text.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kCookieDirectoryText = "Cookie path is a directory: {}";
constexpr std::string_view kInvalidHeaderText = "Invalid cookie header: {}";
constexpr std::string_view kBadHeaderValue = "failed to parse header value";
constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
constexpr std::string_view kClockBefore1970Text = "second time provided was later than self";
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

AppError invalid_cookie_header() {
    return AppError::Network{fmt::format(kInvalidHeaderText, kBadHeaderValue)};
}

// What an HTTP header value may hold: no control byte but the tab (bytes from 0x80 up pass).
bool is_valid_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char ch) {
        // Where char is signed, a byte such as 0xE9 is negative and would fall under 0x20 without
        // the cast.
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

// Text made up of dots alone gives an empty result, which callers treat as having no domain.
std::string_view without_leading_dots(std::string_view text) {
    const auto first = text.find_first_not_of('.');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

bool is_true_flag(std::string_view field) {
    return ascii_lower(field) == "true";
}

// A signed 64-bit decimal with an optional sign; none for anything else.
std::optional<std::int64_t> parse_expiry(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Refuses a bare sign as well as an empty field; a second sign fails as a non-digit.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Accumulate towards the negative side, which holds one value more.
    std::int64_t value = 0;
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        const int digit = c - '0';
        // Tests before multiplying, as signed overflow is undefined. For "9223372036854775808" the
        // last step has value -922337203685477580 and the bound is the same, so it passes and
        // gives exactly min; a final 9 moves the bound to -922337203685477579 and is refused.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // min has no positive counterpart in 64 bits, so negating it would overflow.
    if (value == min)
        return std::nullopt;
    return -value;
}

Result<std::string> read_whole_file(const std::string& path) {
    auto content = read_regular_file(path, std::numeric_limits<std::size_t>::max());
    if (!content)
        return unexpected(from_io_error(content.error()));
    return std::move(*content);
}

enum class HostKind { None, Domain, Ipv4, Ipv6 };

// The URL parser writes IPv6 hosts in brackets and IPv4 hosts of http and https addresses in
// dotted decimal, and never leaves a domain of those schemes that reads as an IPv4 address.
HostKind host_kind(std::string_view host) {
    if (host.empty())
        return HostKind::None;
    if (host.front() == '[')
        return HostKind::Ipv6;
    const auto ip = parse_ip_address(host);
    return ip && !ip->v6 ? HostKind::Ipv4 : HostKind::Domain;
}

// Lowers the domain and strips its dots again, so a FileCookie that parse_cookie_line did not
// build is matched by the same rule.
bool host_fits_domain(const FileCookie& cookie, std::string_view raw_host) {
    const std::string domain = ascii_lower(without_leading_dots(cookie.domain));
    if (domain.empty())
        return false;
    switch (host_kind(raw_host)) {
        case HostKind::None:
            return false;
        // Addresses are compared as parsed values, not as spellings, and must be equal:
        // include_subdomains has no say for them.
        case HostKind::Ipv4: {
            const auto want = parse_ip_address(domain);
            return want && !want->v6 && want == parse_ip_address(raw_host);
        }
        case HostKind::Ipv6: {
            const auto want = parse_ip_address(without_brackets(domain));
            return want && want->v6 && want == parse_ip_address(without_brackets(raw_host));
        }
        case HostKind::Domain:
            break;
    }
    // With the domain archive.org (11 characters) a subdomain host needs at least 13: one
    // character, a dot and the domain. That size test must come first, or the index of the dot
    // could wrap below zero.
    const std::string host = ascii_lower(raw_host);
    if (host == domain)
        return true;
    // "a.archive.org" fits a cookie for archive.org with subdomains; "evilarchive.org" does not.
    return cookie.include_subdomains && host.size() >= domain.size() + 2 &&
           host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool path_matches(std::string_view cookie_path, std::string_view request_path) {
    if (cookie_path.empty())
        cookie_path = "/";
    if (cookie_path == request_path)
        return true;
    if (!request_path.starts_with(cookie_path))
        return false;
    // "/details" fits "/details/x" but not "/detailsx". The index exists because the request path
    // starts with the cookie path and differs from it, so it is longer.
    return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// The header text is the user's own Cookie header for the service: it goes only to the service
// host and its subdomains, named as domains, over https.
bool header_goes_to(const Url& url) {
    if (url.scheme() != "https")
        return false;
    const auto host_text = url.host();
    if (!host_text || host_kind(*host_text) != HostKind::Domain)
        return false;
    const std::string host = ascii_lower(*host_text);
    // A leading dot would otherwise pass the suffix test below with nothing in front of the
    // service host; names with an empty label inside are refused too.
    if (host.starts_with('.') || host.find("..") != std::string::npos)
        return false;
    return host == kServiceHost ||
           (host.size() > kServiceHost.size() && host.ends_with(kServiceHost) &&
            host[host.size() - kServiceHost.size() - 1] == '.');
}

std::optional<std::string> file_cookie_header(const std::vector<FileCookie>& cookies,
                                              const Url& url, std::uint64_t now) {
    std::vector<const FileCookie*> matching;
    for (const auto& cookie : cookies)
        if (cookie_matches(cookie, url, now))
            matching.push_back(&cookie);
    if (matching.empty())
        return std::nullopt;
    // More specific paths first; an empty path stands for "/".
    auto path_length = [](const FileCookie* c) { return std::max<std::size_t>(c->path.size(), 1); };
    // The sort must be stable to keep file order among equal lengths: "/details" (8) goes before
    // "/" and "" (1 each). Cookies that share a name are not merged.
    std::stable_sort(matching.begin(), matching.end(),
                     [&](const auto* a, const auto* b) { return path_length(a) > path_length(b); });
    std::string header;
    for (const auto* cookie : matching) {
        if (!header.empty())
            header += "; ";
        header += fmt::format("{}={}", cookie->name, cookie->value);
    }
    return header;
}

}  // namespace

std::optional<FileCookie> parse_cookie_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // Has to come before the comment test, or the "#" of the prefix would make the whole line a
    // comment.
    if (line.starts_with(kHttpOnlyPrefix))
        line.remove_prefix(kHttpOnlyPrefix.size());
    if (line.empty() || trim_white_space(line).starts_with('#'))
        return std::nullopt;

    std::vector<std::string_view> fields;
    // Stops after seven fields, so text behind a further tab is ignored. A line that ends in a tab
    // after the name still yields a seventh, empty field, which is a valid empty value.
    for (std::size_t start = 0; fields.size() < 7;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() < 7)
        return std::nullopt;

    FileCookie cookie;
    cookie.domain = ascii_lower(without_leading_dots(fields[0]));
    cookie.include_subdomains = is_true_flag(fields[1]);
    cookie.path = std::string(fields[2]);
    cookie.secure = is_true_flag(fields[3]);
    const auto expiry = parse_expiry(fields[4]);
    cookie.name = std::string(fields[5]);
    cookie.value = std::string(fields[6]);
    if (cookie.domain.empty() || !expiry || cookie.name.empty())
        return std::nullopt;
    // 0 marks a session cookie; a negative expiry has always passed.
    if (*expiry > 0)
        cookie.expires = static_cast<std::uint64_t>(*expiry);
    else if (*expiry < 0)
        cookie.expires = 0;
    return cookie;
}

// Unusable lines are skipped without an error, so a file of nothing but comments gives an empty
// list. A last line without a line feed is still read.
std::vector<FileCookie> parse_cookie_file(std::string_view content) {
    std::vector<FileCookie> cookies;
    while (!content.empty()) {
        const auto end = content.find('\n');
        const auto line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        if (auto cookie = parse_cookie_line(line))
            cookies.push_back(std::move(*cookie));
    }
    return cookies;
}

// The value is tried as a path exactly as given and trimmed only once it is taken as header text.
// Anything that is neither a regular file nor a directory falls through to the header case.
Result<CookieSource> load_cookies(std::string_view value) {
    const std::string path(value);
    if (auto entry = stat_path(path, true)) {
        if (entry->kind == EntryKind::Regular) {
            auto content = read_whole_file(path);
            if (!content)
                return unexpected(std::move(content).error());
            // Checked once for the whole file, so a bad byte in any line, even a comment, fails
            // the load.
            if (!is_valid_utf8(*content))
                return unexpected(from_io_error(
                    IoError::made(IoError::Kind::InvalidData, std::string(kNotUtf8Text))));
            return CookieSource{CookieSource::File{parse_cookie_file(*content)}};
        }
        if (entry->kind == EntryKind::Directory)
            return unexpected(AppError::FileSystem{fmt::format(kCookieDirectoryText, value)});
    }
    const auto text = trim_white_space(value);
    if (!is_valid_header_value(text))
        return unexpected(invalid_cookie_header());
    return CookieSource{CookieSource::Header{std::string(text)}};
}

std::chrono::system_clock::time_point system_wall_clock() {
    return std::chrono::system_clock::now();
}

bool cookie_matches(const FileCookie& cookie, const Url& url, std::uint64_t now) {
    const auto scheme = url.scheme();
    if (scheme != "http" && scheme != "https")
        return false;
    if (cookie.secure && scheme != "https")
        return false;
    // The expiry second itself is already too late. An `expires` of 0, set for negative expiries,
    // therefore fails at every `now`.
    if (cookie.expires && now >= *cookie.expires)
        return false;
    const auto host = url.host();
    if (!host || !host_fits_domain(cookie, *host))
        return false;
    return path_matches(cookie.path, url.path());
}

Result<std::optional<std::string>> attach_cookies(const CookieSource* source, const Url& url,
                                                  const WallClock& clock) {
    // Without a source the clock is not read, so a wrong clock cannot fail a request that has no
    // cookies.
    if (!source)
        return std::optional<std::string>();
    // The sign is tested before the cast to unsigned, which would turn a time before 1970 into a
    // huge `now` and make every dated cookie look expired. This applies to header text as well,
    // though it has no expiry.
    const auto since_epoch = clock().time_since_epoch();
    if (since_epoch < std::chrono::system_clock::duration::zero())
        return unexpected(AppError::FileSystem{std::string(kClockBefore1970Text)});
    const auto now =
        static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count());

    std::optional<std::string> header;
    if (const auto* file = std::get_if<CookieSource::File>(&source->value)) {
        header = file_cookie_header(file->cookies, url, now);
    } else {
        const auto& text = std::get<CookieSource::Header>(source->value).text;
        if (!text.empty() && header_goes_to(url))
            header = text;
    }
    // parse_cookie_line does not look for control bytes, so those in a file cookie's name or value
    // are caught here, and only when that cookie matches the request.
    if (header && !is_valid_header_value(*header))
        return unexpected(invalid_cookie_header());
    return header;
}

}  // namespace larkfetch
