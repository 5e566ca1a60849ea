/*
 * Reads an item address into an identifier and, for a download address, a decoded file path, and
 * builds the metadata address from that identifier. Scheme, host, port and credentials are checked
 * before the path is examined. Identifiers are limited to characters that can be placed in an
 * address without escaping, and that is what lets metadata_url insert them as they are.
 */
#include "selection/item_url.hpp"

#include <fmt/format.h>

#include "url/redact.hpp"
#include "url/url.hpp"
#include "utils/config.hpp"
#include "utils/utf8.hpp"

namespace larkfetch {

namespace {

constexpr std::string_view kDetailsPrefix = "/details/";
constexpr std::string_view kDownloadPrefix = "/download/";

bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '@' || c == '_';
}

// A file path must be relative and name a file: no empty component anywhere.
bool is_valid_file_path(std::string_view path) {
    return !path.empty() && !path.starts_with('/') && !path.ends_with('/') &&
           path.find("//") == std::string_view::npos;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<ItemUrl> item_from_path(std::string_view path) {
    if (path.starts_with(kDetailsPrefix)) {
        std::string_view id = path.substr(kDetailsPrefix.size());
        // Only one "/" is removed, so "abc//" leaves "abc/", which is not a valid identifier.
        if (id.ends_with('/'))
            id.remove_suffix(1);
        if (!is_valid_identifier(id))
            return std::nullopt;
        return ItemUrl::details(std::string(id));
    }
    if (path.starts_with(kDownloadPrefix)) {
        const std::string_view rest = path.substr(kDownloadPrefix.size());
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::string_view id = rest.substr(0, slash);
        const std::string_view raw = rest.substr(slash + 1);
        if (!is_valid_identifier(id) || !is_valid_file_path(raw))
            return std::nullopt;
        auto decoded = percent_decode_path(raw);
        // Checked again because escapes can hide separators: "a%2F%2Fb" passes as written but
        // decodes to "a//b".
        if (!decoded || !is_valid_file_path(*decoded))
            return std::nullopt;
        return ItemUrl::download(std::string(id), std::move(*decoded));
    }
    return std::nullopt;
}

}  // namespace

bool is_valid_identifier(std::string_view text) {
    // Both dot names consist of permitted characters, so the loop below would let them through.
    if (text.empty() || text == "." || text == "..")
        return false;
    for (const char c : text)
        if (!is_identifier_char(c))
            return false;
    return true;
}

std::optional<std::string> percent_decode_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must be present: in "a%4" the "%" is at 1 and the size is 3, so 3 >= 3
            // fails.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            // Moves past the digits, so decoded text is not decoded again: "%2541" gives "%41".
            i += 2;
        }
        if (c == '\0')
            return std::nullopt;
        out += c;
    }
    // Checked on the finished text, since one character may span several escapes, as in "%C3%A9".
    if (!is_valid_utf8(out))
        return std::nullopt;
    return out;
}

Result<ItemUrl> parse_item_url(std::string_view input) {
    auto refused = [&](const Url* parsed) {
        // A refused address is echoed back in the error; never echo a password with it.
        if (parsed && parsed->has_credentials())
            return unexpected(AppError::UrlFormat{redact_url_credentials(*parsed)});
        return unexpected(AppError::UrlFormat{std::string(input)});
    };
    auto url = Url::parse(input);
    if (!url)
        return refused(nullptr);
    if (url->scheme() != "https" || url->host() != kServiceHost || url->port() ||
        url->has_credentials())
        return refused(&*url);
    if (auto item = item_from_path(url->path()))
        return std::move(*item);
    return refused(&*url);
}

std::string metadata_url(const ItemUrl& item) {
    return fmt::format("https://{}/download/{}/{}_files.xml", kServiceHost, item.identifier,
                       item.identifier);
}

}  // namespace larkfetch
