/*
 * Replaces the credentials in an address with a fixed marker, so that the text can be logged or
 * shown. A parsed Url is cleared through its own setters and its text is split after "://", while
 * unparsed text is cut at its last '@' without parsing it. Both ways build the result in
 * with_marker.
 */
#include "url/redact.hpp"

#include "utils/text.hpp"

namespace larkfetch {

namespace {

// Stands where the credentials stood, in front of the host.
constexpr std::string_view kRedactedMarker = "<redacted>@";

std::string with_marker(std::string_view prefix, std::string_view rest) {
    std::string out;
    out.reserve(prefix.size() + kRedactedMarker.size() + rest.size());
    out += prefix;
    out += kRedactedMarker;
    out += rest;
    return out;
}

bool is_valid_scheme(std::string_view s) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (s.empty() || !alpha(s[0])) {
        return false;
    }
    for (char c : s) {
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string redact_url_credentials(const Url& url) {
    if (!url.has_credentials()) {
        return url.href();
    }
    // The setters change a URL in place, so they run on a copy.
    Url copy = url;
    copy.set_username("");
    copy.set_password("");
    std::string_view text = copy.href();
    std::string_view scheme = url.scheme();
    // Without credentials the host follows the "://" directly, which makes this the place for the
    // marker.
    if (text.size() >= scheme.size() + 3 && text.starts_with(scheme) &&
        text.substr(scheme.size(), 3) == "://") {
        return with_marker(text.substr(0, scheme.size() + 3), text.substr(scheme.size() + 3));
    }
    return std::string(text);
}

std::string redact_url_text(std::string_view text) {
    std::string_view trimmed = trim_white_space(text);
    std::string_view prefix, rest = trimmed;
    std::size_t sep = trimmed.find("://");
    if (sep != std::string_view::npos && is_valid_scheme(trimmed.substr(0, sep))) {
        prefix = trimmed.substr(0, sep + 3);
        rest = trimmed.substr(sep + 3);
    }
    std::size_t at = rest.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(trimmed);
    }
    return with_marker(prefix, rest.substr(at + 1));
}

std::optional<std::string> url_host(const Url& url) {
    // Copied, because host() returns a view into the URL's own text.
    if (auto host = url.host()) {
        return std::string(*host);
    }
    return std::nullopt;
}

}  // namespace larkfetch
