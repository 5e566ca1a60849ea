#pragma once
// The item address on the command line, and the address of the item's metadata document.

#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"

namespace larkfetch {

// A details address names a whole item; a download address names one file of an item, by its
// percent-decoded relative path ("/"-separated, never empty, no leading, trailing or double
// "/").
struct ItemUrl {
    enum class Kind { Details, Download };

    Kind kind = Kind::Details;
    std::string identifier;
    std::string path;  // Download only

    static ItemUrl details(std::string identifier) {
        return {Kind::Details, std::move(identifier), {}};
    }
    static ItemUrl download(std::string identifier, std::string path) {
        return {Kind::Download, std::move(identifier), std::move(path)};
    }
    bool is_download() const { return kind == Kind::Download; }

    friend bool operator==(const ItemUrl&, const ItemUrl&) = default;
};

// Accepts https://archive.org/details/<identifier>[/] and
// https://archive.org/download/<identifier>/<path> (query and fragment ignored). Every other
// address is `UrlFormat` carrying the input; when the input parses and holds a user name or
// password, the error shows it with the credentials redacted instead.
Result<ItemUrl> parse_item_url(std::string_view input);

// Decodes "%XX" escapes (either case); fails on a stray "%", on a NUL byte (raw or decoded)
// and when the result is not UTF-8. "+" stays "+".
std::optional<std::string> percent_decode_path(std::string_view text);

// "https://archive.org/download/{id}/{id}_files.xml", the same for both kinds of address.
std::string metadata_url(const ItemUrl& item);

// ASCII letters and digits, "-", ".", "@" and "_"; not empty, not "." or "..".
bool is_valid_identifier(std::string_view text);

}  // namespace larkfetch
