/*
 * Replaces the user name and password in a URL with a marker in front of the host. A parsed Url
 * goes through redact_url_credentials, which clears them with the Url's own setters, while raw
 * text goes through redact_url_text, which only searches for separators and so also handles text
 * that would not parse. Both assemble the result in with_marker, and input without credentials
 * gets no marker.
 */
#include "utils/redact.hpp"

#include <array>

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

// The UTF-8 forms of the non-ASCII White_Space code points.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

// Length of the white space at the front (front = true) or back of `s`, 0 when none.
std::size_t white_space_length(std::string_view s, bool front) {
    if (s.empty()) {
        return 0;
    }
    char c = front ? s.front() : s.back();
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    // Each table entry begins with a UTF-8 lead byte, so a match at the back of valid text is a
    // whole character, not the tail of another.
    auto matches = [&](std::string_view w) { return front ? s.starts_with(w) : s.ends_with(w); };
    for (std::string_view w : kWideSpaces) {
        if (matches(w)) {
            return w.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t n = white_space_length(text, true)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = white_space_length(text, false)) {
        text.remove_suffix(n);
    }
    return text;
}

std::string redact_url_credentials(const Url& url) {
    if (!url.has_credentials()) {
        return url.href();
    }
    Url copy = url;
    copy.set_username("");
    copy.set_password("");
    // This view points into `copy`, while `scheme` points into the untouched `url`; both stay
    // alive until the returned string has been built.
    std::string_view text = copy.href();
    std::string_view scheme = url.scheme();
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

// Copies the host, so the result may outlive `url`.
std::optional<std::string> url_host(const Url& url) {
    if (auto host = url.host()) {
        return std::string(*host);
    }
    return std::nullopt;
}

}  // namespace larkfetch
